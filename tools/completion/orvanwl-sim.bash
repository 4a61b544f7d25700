# bash completion for orvanwl-sim, the scenario runner (and orvanwl-sim-reslist).

_orvanwl_sim() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  case $prev in
    --scenario) COMPREPLY=($(compgen -f -X '!*.json' -- "$cur") $(compgen -d -- "$cur")); return ;;
    --pcap) COMPREPLY=(- $(compgen -f -- "$cur")); COMPREPLY=($(compgen -W "${COMPREPLY[*]}" -- "$cur")); return ;;
    --json|--control) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --report) COMPREPLY=($(compgen -f -X '!*.html' -- "$cur") $(compgen -d -- "$cur")); return ;;
    --interval) COMPREPLY=($(compgen -W "10ms 100ms 1s" -- "$cur")); return ;;
    --duration) COMPREPLY=($(compgen -W "forever 1s 10s 30s 60s 500ms" -- "$cur")); return ;;
    --seed|--trace|--ladder) COMPREPLY=(); return ;;
  esac
  COMPREPLY=($(compgen -W "--scenario --duration --seed --pcap --trace --debug --json --report --interval
                           --ladder --realtime --live --quiet --check --control --help --version" -- "$cur"))
}

complete -F _orvanwl_sim orvanwl-sim orvanwl-sim-reslist
