# bash completion for wlacfg, the orvanwl configuration utility.
#   wlacfg [--socket PATH | --network NAME] [--json] [--timeout S] list
#   wlacfg [--socket PATH | --network NAME] [--json] [--timeout S] ADAPTER COMMAND [OPTIONS]
# Adapter names come from the running network itself (wlacfg list --json),
# asked with a short timeout so that completion never hangs; network names
# from the sockets in the directory where live runs make theirs.

_wlacfg_oids="OID_GEN_SUPPORTED_LIST OID_GEN_HARDWARE_STATUS OID_GEN_MEDIA_SUPPORTED
OID_GEN_MEDIA_IN_USE OID_GEN_MAXIMUM_LOOKAHEAD OID_GEN_MAXIMUM_FRAME_SIZE OID_GEN_LINK_SPEED
OID_GEN_TRANSMIT_BUFFER_SPACE OID_GEN_RECEIVE_BUFFER_SPACE OID_GEN_TRANSMIT_BLOCK_SIZE
OID_GEN_RECEIVE_BLOCK_SIZE OID_GEN_VENDOR_ID OID_GEN_VENDOR_DESCRIPTION
OID_GEN_CURRENT_PACKET_FILTER OID_GEN_CURRENT_LOOKAHEAD OID_GEN_DRIVER_VERSION
OID_GEN_MAXIMUM_TOTAL_SIZE OID_GEN_PROTOCOL_OPTIONS OID_GEN_MAC_OPTIONS OID_GEN_XMIT_OK
OID_GEN_RCV_OK OID_GEN_XMIT_ERROR OID_GEN_RCV_ERROR OID_GEN_RCV_NO_BUFFER OID_WLA_SCAN
OID_WLA_SITE_REPORT OID_WLA_RESET OID_WLA_FLASH_ID OID_WLA_FLASH_WRITE OID_WLA_CHANNEL
OID_WLA_REG_DOMAIN OID_WLA_RELAY_MODE OID_WLA_BSSID OID_WLA_SSID OID_WLA_GET_CONFIGURATION
OID_WLA_SET_CONFIGURATION OID_WLA_BSS_TABLE OID_WLA_MIB_1D OID_WLA_MIB_1E OID_WLA_MIB_1F
OID_WLA_MIB_20 OID_WLA_MIB_21 OID_WLA_MIB_22 OID_WLA_MIB_23 OID_WLA_MIB_24 OID_WLA_MIB_25
OID_WLA_MIB_26 OID_WLA_MIB_27 OID_WLA_MIB_28 OID_802_3_PERMANENT_ADDRESS
OID_802_3_CURRENT_ADDRESS OID_802_3_MULTICAST_LIST OID_802_3_MAXIMUM_LIST_SIZE
OID_802_3_RCV_ERROR_ALIGNMENT OID_802_3_XMIT_ONE_COLLISION OID_802_3_XMIT_MORE_COLLISIONS"

_wlacfg_commands="show scan site-report bss set reset relay flash stats query set-oid"

_wlacfg_adapters() {
  local socket=$1 network=$2
  local args=(--timeout 1 --json)
  [[ -n $socket ]] && args+=(--socket "$socket")
  [[ -n $network ]] && args+=(--network "$network")
  "${COMP_WORDS[0]}" "${args[@]}" list 2>/dev/null |
    sed -n 's/^ *"adapter": *"\([^"]*\)".*/\1/p'
}

# The names of the sockets where live runs make theirs (NAME of NAME.sock).
_wlacfg_networks() {
  local dir=/tmp/orvanwl-$(id -u) path
  [[ $XDG_RUNTIME_DIR == /* ]] && dir=$XDG_RUNTIME_DIR/orvanwl
  for path in "$dir"/*.sock; do
    [[ -e $path ]] && basename "$path" .sock
  done
}

_wlacfg() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  local i word socket="" network="" adapter="" command="" positional=0
  # What the words before this one are: options, the adapter, the command.
  for ((i = 1; i < COMP_CWORD; ++i)); do
    word=${COMP_WORDS[i]}
    case $word in
      --socket) socket=${COMP_WORDS[i+1]}; ((++i)); continue ;;
      --network) network=${COMP_WORDS[i+1]}; ((++i)); continue ;;
      --timeout|--time|--ssid|--channel|--type|--rts|--length|--value|--bytes|--addresses|--address)
        ((++i)); continue ;;
      -*) continue ;;
    esac
    if [[ -z $command ]]; then
      if [[ $word == list ]] || [[ " $_wlacfg_commands " == *" $word "* && -n $adapter ]]; then
        command=$word
      elif [[ -z $adapter ]]; then
        adapter=$word
      fi
    else
      ((++positional))
    fi
  done
  case $prev in
    --socket) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --network) COMPREPLY=($(compgen -W "$(_wlacfg_networks)" -- "$cur")); return ;;
    --timeout|--time|--ssid|--channel|--type|--rts|--length|--value|--bytes|--addresses|--address)
      COMPREPLY=(); return ;;
  esac
  local global="--socket --network --json --timeout --help --version"
  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "$global" -- "$cur"))
    elif [[ -z $adapter ]]; then
      COMPREPLY=($(compgen -W "list $(_wlacfg_adapters "$socket" "$network")" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$_wlacfg_commands" -- "$cur"))
    fi
    return
  fi
  local options="--json --help"
  case $command in
    scan) options+=" --time --no-restart" ;;
    site-report) options+=" --no-restart" ;;
    set) options+=" --ssid --channel --type --rts --no-restart" ;;
    flash) options+=" --address" ;;
    query) options+=" --length" ;;
    set-oid) options+=" --value --bytes --addresses" ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  elif [[ $command == flash && $positional -eq 0 ]]; then
    COMPREPLY=($(compgen -f -- "$cur"))
  elif [[ ($command == query || $command == set-oid) && $positional -eq 0 ]]; then
    COMPREPLY=($(compgen -W "$_wlacfg_oids" -- "$cur"))
  else
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  fi
}

complete -F _wlacfg wlacfg
