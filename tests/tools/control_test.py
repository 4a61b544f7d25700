#!/usr/bin/env python3
"""wlacfg against a running network's control socket (orvanwl-sim --control).

    control_test.py CASE ORVANWL_SIM WLACFG MKFIRMWARE SCENARIO WORKDIR

CASE is one of: commands, flash, hostile, sockets. Each starts its own
network (paced to the wall clock, until stopped) with a control socket in a
directory of its own, runs wlacfg or a raw client against it and checks what
comes back: output, exit codes, the answers of the protocol. Every wait is
bounded; the network is stopped with SIGTERM at the end and must leave no
socket behind.
"""
import json
import os
import pwd
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time

CASE, SIM, WLACFG, MKFIRMWARE, SCENARIO, WORKDIR = sys.argv[1:7]
AP, STA1, STA2, STA3 = ("02:4f:57:00:0d:01", "02:4f:57:00:0d:02", "02:4f:57:00:0d:03",
                        "02:4f:57:00:0d:04")
failures = []


def check(condition, what, detail=""):
    if not condition:
        failures.append(what + (("\n" + detail) if detail else ""))
        print("FAIL " + what + (("\n" + detail) if detail else ""))
    return condition


class Network:
    def __init__(self, directory):
        self.dir = directory
        self.path = os.path.join(directory, "ctl.sock")
        self.log = open(os.path.join(directory, "run.txt"), "w")
        self.process = subprocess.Popen(
            [SIM, "--realtime", "--duration", "forever", "--scenario", SCENARIO, "--control",
             self.path], stdout=self.log, stderr=subprocess.STDOUT)
        for _ in range(200):
            if os.path.exists(self.path):
                break
            time.sleep(0.05)
        else:
            raise SystemExit("the network made no control socket at " + self.path)

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        code = self.process.wait(timeout=30)
        self.log.close()
        check(code == 143, "the network ends with 143 on SIGTERM (got %d)" % code)
        check(not os.path.exists(self.path), "the network removes its socket when it ends")
        return open(os.path.join(self.dir, "run.txt")).read()

    def rss_kib(self):
        with open("/proc/%d/status" % self.process.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0


def wlacfg(net, *args, env_socket=True, user=None, timeout=60):
    env = dict(os.environ)
    env.pop("ORVANWL_CONTROL", None)
    if env_socket and net is not None:
        env["ORVANWL_CONTROL"] = net.path
    preexec = None
    if user is not None:
        def preexec():
            os.setgid(user[1])
            os.setuid(user[0])
    r = subprocess.run([WLACFG] + list(args), capture_output=True, text=True, env=env,
                       timeout=timeout, preexec_fn=preexec)
    return r.returncode, r.stdout + r.stderr


def expect(net, code, pattern, *args, **kw):
    got, out = wlacfg(net, *args, **kw)
    ok = got == code and re.search(pattern, out, re.M | re.S) is not None
    check(ok, "wlacfg %s: exit %d and /%s/ (got exit %d)" % (" ".join(args), code, pattern, got), out)
    return out


def until(what, predicate, tries=100):
    for _ in range(tries):
        if predicate():
            return True
        time.sleep(0.1)
    return check(False, what)


def connected_to(net, adapter, bssid):
    """The driver holds the adapter connected, to the BSSID given. The BSSID
    alone is not enough: the driver keeps it from the join, before the
    association, and across a restart."""
    code, out = wlacfg(net, "list", "--json")
    if code != 0:
        return False
    return any(a["adapter"] == adapter and a["state"] == "connected" and a.get("bssid") == bssid
               for a in json.loads(out)["adapters"])


def joined(net, adapter):
    """The driver holds the adapter connected to the access point."""
    return connected_to(net, adapter, AP)


class Raw:
    """A client of the protocol itself."""

    def __init__(self, path):
        self.s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        # Blocking while it connects: a burst of clients waits to be taken.
        self.s.connect(path)
        self.s.settimeout(30)
        self.buffer = b""

    def send(self, data):
        self.s.sendall(data if isinstance(data, bytes) else data.encode())

    def message(self):
        while b"\n" not in self.buffer:
            chunk = self.s.recv(65536)
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def call(self, request):
        self.send(json.dumps(request) + "\n")
        return self.message()

    def close(self):
        self.s.close()


def image(name, revision, *extra):
    path = os.path.join(WORKDIR, name)
    subprocess.run([MKFIRMWARE, "--revision", revision, "-o", path] + list(extra), check=True,
                   capture_output=True)
    return path


# ---- the commands ------------------------------------------------------------------------------
def commands(net):
    until("sta1 joins the access point", lambda: connected_to(net, "sta1", AP))
    expect(net, 0, r"^adapter +state +address +BSSID +SSID +channel$.*^sta1 +connected +%s +%s +\"ctl\" +6$"
           % (STA1, AP), "list")
    out = expect(net, 0, r"\"adapters\"", "--json", "list")
    check(len(json.loads(out)["adapters"]) == 4, "list --json: four adapters", out)
    expect(net, 0, r"^station address +%s$.*^firmware revision +0x0102.*^card runs +0x0102, running$"
           r".*^flash identification +0x2001 \(sector-erase 2001\)$.*^network type +0: infrastructure"
           r".*^channel +3$.*^SSID +\"ctl\"$.*^RTS threshold +2300 bytes$" % STA1, "sta1", "show")
    out = expect(net, 0, r"", "sta1", "show", "--json")
    shown = json.loads(out)
    check(shown["station_address"] == STA1 and shown["ssid"] == "ctl" and shown["flash_id"] == "0x2001",
          "show --json: the record's fields", out)
    # A scan hears the access point, then the adapter is restarted and joins again.
    expect(net, 0, r"1 site heard \(20 TU per channel\).*^BSSID +SSID +channel +capability +beacon period"
           r" +signal$.*^%s +\"ctl\" +6 +0x0001 ESS +100 TU +-\d+ dBm$.*restarted" % AP,
           "sta1", "scan", "--time", "20")
    until("sta1 joins again after the scan", lambda: connected_to(net, "sta1", AP))
    out = expect(net, 0, r"", "sta1", "scan", "--time", "20", "--json", "--no-restart")
    sites = json.loads(out)["sites"]
    check([s["bssid"] for s in sites] == [AP] and sites[0]["channel"] == 6, "scan --json: the site", out)
    expect(net, 0, r"restarted", "sta1", "reset")
    until("sta1 joins again after the reset", lambda: connected_to(net, "sta1", AP))
    expect(net, 0, r"site report: BSSID %s, channel 6, station.*^SSID +\"ctl\"$.*associated" % AP,
           "sta1", "site-report")
    until("sta1 joins again after the site report", lambda: connected_to(net, "sta1", AP))
    expect(net, 0, r"stations? in the BSS table.*^%s +\d+ ms$" % STA1, "ap", "bss")
    # The firmware's counters: the driver's copies (0: it asks for none) beside
    # the card's own, read for the request.
    expect(net, 0, r"card: the card's own MIB counters, read at world time \d+\.\d{6} s \(since the card "
           r"last started; it is running\)$.*^counter +OID +driver +card$.*"
           r"^frames sent +OID_GEN_XMIT_OK +\d+ +-$.*^firmware: requests served +OID_WLA_MIB_22 +0 +[1-9]\d*$"
           r".*^firmware: events posted +OID_WLA_MIB_23 +0 +[1-9]\d*$.*what the card's last MIB confirm",
           "sta1", "stats")
    out = expect(net, 0, r"", "sta1", "stats", "--json")
    served = json.loads(out)["counters"]["OID_WLA_MIB_22"]
    check(served["value"] == 0 and served["card"] > 0, "stats --json: the driver's copy and the card's", out)
    # Settings: stored only, then with the restart.
    until("sta3 joins the access point", lambda: joined(net, "sta3"))
    expect(net, 0, r"site report: BSSID %s.*^sta3: made by the card at world time \d+\.\d{6} s$" % AP,
           "sta3", "site-report")
    until("sta3 joins again after the site report", lambda: joined(net, "sta3"))
    expect(net, 0, r"SSID \"other\".*not restarted", "sta3", "set", "--ssid", "other", "--rts", "500",
           "--no-restart")
    expect(net, 0, r"^SSID +\"other\"$.*^RTS threshold +500 bytes$", "sta3", "show")
    # On a network of that name there is nobody: the report the driver answers
    # is the old one, and says so.
    expect(net, 0, r"restarted", "sta3", "reset")
    expect(net, 0, r"site report: BSSID %s.*^sta3: the card made no new report for this request: this "
           r"one is from world time \d+\.\d{6} s, \d+\.\d{6} s before it" % AP, "sta3", "site-report")
    out = expect(net, 0, r"", "sta3", "site-report", "--json")
    report = json.loads(out)
    check(report["fresh"] is False and report["report_us"] < report["asked_us"],
          "site-report --json: an old report is not fresh", out)
    expect(net, 0, r"SSID \"ctl\", RTS threshold 2300.*restarted with them", "sta3", "set", "--ssid",
           "ctl", "--rts", "2300")
    # Raw requests, refusals with the status by name.
    expect(net, 1, r"query OID_WLA_GET_CONFIGURATION: NDIS_STATUS_INVALID_LENGTH \(0xC0010014\), "
           r"48 bytes needed", "sta1", "query", "OID_WLA_GET_CONFIGURATION", "--length", "46")
    expect(net, 0, r"21 bytes: \"WLAN 802.11 Adapter.\"", "sta1", "query", "OID_GEN_VENDOR_DESCRIPTION")
    expect(net, 0, r"4 bytes: value 20000", "sta1", "query", "0x00010107")
    expect(net, 1, r"NDIS_STATUS_INVALID_OID \(0xC0010017\)", "sta1", "query", "OID_WLA_RESET")
    out = expect(net, 0, r"", "sta1", "query", "OID_WLA_SSID", "--json")
    check(json.loads(out)["bytes"] == "63746c00", "query --json: the bytes", out)
    expect(net, 1, r"set OID_GEN_CURRENT_LOOKAHEAD \(4 bytes\): NDIS_STATUS_INVALID_LENGTH", "sta1",
           "set-oid", "OID_GEN_CURRENT_LOOKAHEAD", "--value", "241")
    expect(net, 0, r"set OID_GEN_CURRENT_LOOKAHEAD \(4 bytes\): NDIS_STATUS_SUCCESS", "sta1", "set-oid",
           "OID_GEN_CURRENT_LOOKAHEAD", "--value", "0x80")
    expect(net, 1, r"NDIS_STATUS_INVALID_OID", "sta1", "set-oid", "OID_GEN_XMIT_OK", "--value", "1")
    expect(net, 1, r"NDIS_STATUS_NOT_SUPPORTED \(0xC00000BB\)", "sta1", "set-oid",
           "OID_GEN_CURRENT_PACKET_FILTER", "--bytes", "10 00 00 00")
    expect(net, 0, r"\(12 bytes\): NDIS_STATUS_SUCCESS", "sta1", "set-oid", "OID_802_3_MULTICAST_LIST",
           "--addresses", "01:00:5e:00:00:01,01:00:5e:00:00:02")
    # Bad usage and names that are not there.
    expect(net, 2, r"no adapter named 'nobody'", "nobody", "show")
    expect(net, 2, r"show needs an adapter", "show")
    expect(net, 2, r"'OID_NOTHING' is neither an OID name", "sta1", "query", "OID_NOTHING")
    expect(net, 2, r"nothing to set", "sta1", "set")
    expect(net, 2, r"--channel: 15 is not a channel", "sta1", "set", "--channel", "15")
    expect(net, 2, r"give one of --value, --bytes and --addresses", "sta1", "set-oid", "OID_GEN_XMIT_OK",
           "--value", "1", "--bytes", "00")
    expect(net, 2, r"", "sta1", "frobnicate")
    # Relay mode: sta1 becomes an access point of its own.
    expect(net, 0, r"restarted as an access point", "sta1", "relay")
    until("sta1 runs its own network after relay", lambda: connected_to(net, "sta1", STA1))
    # The bash completion offers the adapters of the running network.
    completion = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                              "completion", "wlacfg.bash")
    r = subprocess.run(["bash", "-c", 'source "$0"; COMP_WORDS=("$1" --socket "$2" st); COMP_CWORD=3; '
                        '_wlacfg; echo "${COMPREPLY[*]}"', completion, WLACFG, net.path],
                       capture_output=True, text=True, timeout=30)
    check(r.stdout.strip() == "sta1 sta2 sta3", "completion offers the network's adapters",
          r.stdout + r.stderr)
    # Help for each command, as a manual page has it.
    for command in ("list", "show", "scan", "site-report", "bss", "set", "reset", "relay", "flash",
                    "stats", "query", "set-oid"):
        expect(None, 0, r"NAME.*wlacfg %s - .*SYNOPSIS.*EXIT STATUS.*3  no running network.*"
               r"4  busy: the adapter's computer is writing a firmware image" % command,
               command, "--help")
    expect(None, 0, r"wlacfg \d+\.\d+\.\d+", "--version")


# ---- firmware updates ------------------------------------------------------------------------
def flash(net):
    good = image("fw-0200.bin", "0x0200")
    bad = image("fw-bad.bin", "0x0203", "--corrupt")
    big = image("fw-0201.bin", "0x0201", "--size", "65536")
    until("sta2 joins the access point", lambda: connected_to(net, "sta2", AP))
    expect(net, 2, r"fw-bad.bin: rejected: check value does not match.*nothing was written", "sta2",
           "flash", bad)
    expect(net, 0, r"^card runs +0x0102, running$", "sta2", "show")
    expect(net, 0, r"wrote .*fw-0200.bin \(0x4000-0x7FFF, 1 sector\).*the card now runs firmware "
           r"revision 0x0200, running", "sta2", "flash", good)
    expect(net, 0, r"^card runs +0x0200, running$", "sta2", "show")
    until("sta2 joins again after the update", lambda: connected_to(net, "sta2", AP))
    # A chip the driver cannot program: the sector that failed, the card held.
    expect(net, 1, r"sta3: the flash write failed at sector 1 of 1 \(0x4000-0x7FFF\): NDIS_STATUS_FAILURE"
           r" \(0xC0000001\); the card is held in reset", "sta3", "flash", good)
    expect(net, 0, r"^state +held in reset$.*^card runs +0x0102, held in reset$", "sta3", "show")
    expect(net, 0, r"^sta3 +held in reset +%s " % STA3, "list")
    # A client that goes away in the middle of a write: the write is whole.
    raw = Raw(net.path)
    with open(big, "rb") as f:
        data = f.read()
    raw.send(json.dumps({"v": 1, "id": 1, "op": "flash", "adapter": "sta2", "image": data.hex()}) + "\n")
    first = raw.message()
    check(first is not None and first.get("progress", {}).get("sector") == 1 and
          first["progress"]["sectors"] == 3, "a flash reports its first sector", str(first))
    raw.close()
    # Requests meanwhile are answered at once, not kept behind the write: busy,
    # with the sector it has reached.
    expect(net, 4, r"^wlacfg: busy: firmware update, sector [23] of 3; ask again when it is done",
           "sta2", "reset")
    expect(net, 0, r"^sta2 +firmware update, sector [23] of 3 +%s +- +- +-$" % STA2, "list")
    until("the write ends", lambda: "firmware update" not in wlacfg(net, "list")[1])
    # Nobody restarted the card: it is held in reset, and says so.
    expect(net, 0, r"^sta2 +held in reset +%s " % STA2, "list")
    expect(net, 0, r"restarted", "sta2", "reset")
    expect(net, 0, r"^card runs +0x0201, running$", "sta2", "show")
    return ["sta2 +control: flash write of 0x4000-0xFFFF done, 3 sectors",
            "sta3 +control: flash write failed at sector 1 of 1"]


# ---- clients that do not follow the protocol ------------------------------------------------------
def hostile(net):
    until("sta1 joins the access point", lambda: connected_to(net, "sta1", AP))
    raw = Raw(net.path)
    for line, code in ((b"hello\n", "bad-request"), (b"[1, 2]\n", "bad-request"),
                       (b'{"v": 2, "op": "hello"}\n', "unsupported-version"),
                       (b'{"v": 1, "op": "dance", "id": "x"}\n', "bad-request"),
                       (b'{"v": 1, "op": "query", "adapter": "sta1", "oid": -1}\n', "bad-request"),
                       (b'{"v": 1, "op": "set", "adapter": "sta1", "oid": 1, "bytes": "zz"}\n', "bad-request"),
                       (b'{"v": 1, "op": "wait", "us": 1e12}\n', "bad-request"),
                       (b'{"v": 1, "op": "show", "adapter": "nobody"}\n', "bad-request"),
                       (b'{"v": 1, "op": "query", "adapter": "nobody", "oid": 1}\n', "no-such-adapter"),
                       (b"\xff\xfe\x00garbage\n", "bad-request"),
                       (b"[" * 300000 + b"]" * 300000 + b"\n", "bad-request")):
        raw.send(line)
        answer = raw.message()
        check(answer is not None and answer.get("ok") is False and answer["error"]["code"] == code,
              "%r is refused with %s" % (line[:40], code), str(answer))
    answer = raw.call({"v": 1, "id": 9, "op": "hello"})
    check(answer and answer["ok"] and answer["id"] == 9, "the connection serves after garbage", str(answer))
    raw.close()
    # What the network holds from here on (the allocator keeps what the deep
    # parse above used): the clients below must not make it grow much.
    rss = net.rss_kib()

    # Requests in progress when their client goes away: answered to nobody.
    gone = Raw(net.path)
    gone.send("".join(json.dumps({"v": 1, "id": i, "op": op, "adapter": "sta1", "oid": 0x00020101,
                                  "us": 200000}) + "\n" for i, op in enumerate(["wait", "query"] * 5)))
    gone.close()

    # Half a message, then silence: the others are served meanwhile.
    half = Raw(net.path)
    half.send('{"v": 1, "op": "hel')
    expect(net, 0, r"^sta1 +connected", "list")
    half.close()

    # A line of 100 MB: refused once it passes the limit, the connection closed.
    huge = Raw(net.path)
    chunk = b"x" * (1 << 20)
    sent = 0
    try:
        while sent < 100 * len(chunk):
            huge.send(chunk)
            sent += len(chunk)
    except (BrokenPipeError, ConnectionResetError, socket.timeout):
        pass
    check(sent < 100 * len(chunk), "a 100 MB line is not read to its end (%d bytes taken)" % sent)
    try:
        answer = huge.message()
    except (ConnectionResetError, json.JSONDecodeError):
        answer = None
    check(answer is None or answer["error"]["code"] == "line-too-long", "a too long line: line-too-long",
          str(answer))
    huge.close()
    expect(net, 0, r"^sta1 +connected", "list")

    # A flood: 32 requests in progress at most, the rest refused at once.
    flood = Raw(net.path)
    flood.send("".join(json.dumps({"v": 1, "id": i, "op": "wait", "us": 1500000}) + "\n"
                       for i in range(500)))
    busy = 0
    for _ in range(500 - 32):
        answer = flood.message()
        if answer and answer.get("error", {}).get("code") == "busy":
            busy += 1
    check(busy == 500 - 32, "a flood of 500 requests: 468 refused as busy (%d)" % busy)
    expect(net, 0, r"^sta1 +connected", "list")
    done = sum(1 for _ in range(32) if (flood.message() or {}).get("ok"))
    check(done == 32, "the 32 requests taken are answered (%d)" % done)
    flood.close()

    # A client that reads none of its answers is let go; the others are served.
    deaf = Raw(net.path)
    request = (json.dumps({"v": 1, "op": "adapters"}) + "\n").encode()
    try:
        for _ in range(400):
            deaf.send(request * 100)
    except (BrokenPipeError, ConnectionResetError, socket.timeout):
        pass
    expect(net, 0, r"^sta1 +connected", "list")
    deaf.close()

    # More clients than the server keeps: the ones past the limit are told so
    # and let go; the others are served.
    expect(net, 0, r"^sta1 +connected", "list")
    many = [Raw(net.path) for _ in range(40)]
    refused = served = 0
    for c in many:
        c.s.settimeout(10)
        try:
            answer = c.call({"v": 1, "op": "hello"})
        except (BrokenPipeError, ConnectionResetError):
            answer = c.message()
        code = (answer or {}).get("error", {}).get("code")
        if code == "too-many-clients":
            refused += 1
        elif answer and answer.get("ok"):
            served += 1
    check(refused == 40 - 32 and served == 32,
          "40 clients: 32 served (%d), 8 refused (%d)" % (served, refused))
    for c in many:
        c.close()
    expect(net, 0, r"^sta1 +connected", "list")

    # Idle clients do not keep the others out: with 64 of them connected (the
    # server takes 32 and refuses the rest), wlacfg is served once the idle
    # ones are let go.
    idle = [Raw(net.path) for _ in range(64)]
    expect(net, 0, r"^sta1 +connected", "list")
    codes = []
    for c in idle:
        try:
            codes.append(((c.message() or {}).get("error") or {}).get("code"))
        except (ConnectionResetError, socket.timeout):
            codes.append(None)
        c.close()
    # A connection of the checks before may still be counted when they came.
    check(codes.count("idle") >= 28 and codes.count("idle") + codes.count("too-many-clients") == 64,
          "64 idle clients: let go as idle or refused (%s)" % codes)
    grown = net.rss_kib() - rss
    print("the network grew by %d KiB" % grown)
    check(grown < 32 * 1024, "the network's memory grows by %d KiB, less than 32 MiB" % grown)


def nobody_user():
    try:
        entry = pwd.getpwnam("nobody")
    except KeyError:
        return None
    return (entry.pw_uid, entry.pw_gid)


def another_user(nobody):
    """A network in a directory of its own under /tmp, which another user can reach."""
    directory = tempfile.mkdtemp(prefix="orvanwl-ctl-")
    try:
        net = Network(directory)
        try:
            until("the access point runs", lambda: connected_to(net, "ap", AP))
            expect(net, 3, r"permission denied at .*ctl.sock: the socket \(or its directory\) belongs "
                   r"to another user", "list", user=nobody)
            # Past the file's mode, the server asks the peer who it is.
            os.chmod(directory, 0o711)
            os.chmod(net.path, 0o666)
            pid = os.fork()
            if pid == 0:
                try:
                    os.setgid(nobody[1])
                    os.setuid(nobody[0])
                    answer = Raw(net.path).message()
                    os._exit(0 if answer and answer["error"]["code"] == "not-permitted" else 1)
                except Exception:
                    os._exit(2)
            _, status = os.waitpid(pid, 0)
            os.chmod(net.path, 0o600)
            os.chmod(directory, 0o700)
            check(os.waitstatus_to_exitcode(status) == 0,
                  "a peer of another user is refused: not-permitted (child exit %d)"
                  % os.waitstatus_to_exitcode(status))
            expect(net, 0, r"^ap +connected", "list")
        finally:
            net.stop()
    finally:
        shutil.rmtree(directory, ignore_errors=True)


# ---- sockets that are not a running network ------------------------------------------------------
def sockets(net):
    until("the access point runs", lambda: connected_to(net, "ap", AP))
    missing = os.path.join(WORKDIR, "none.sock")
    expect(None, 3, r"no network is running at .*none.sock \(no such socket\)", "--socket", missing, "list")
    stale = os.path.join(WORKDIR, "stale.sock")
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(stale)
    s.close()
    expect(None, 3, r"the socket is stale", "--socket", stale, "list")
    # A network started at a stale socket takes its place.
    with open(os.path.join(WORKDIR, "plain.txt"), "w") as f:
        f.write("not a socket\n")
    expect(None, 3, r"plain.txt is not a socket", "--socket", os.path.join(WORKDIR, "plain.txt"), "list")
    r = subprocess.run([SIM, "--realtime", "--duration", "forever", "--scenario", SCENARIO, "--control",
                        net.path], capture_output=True, text=True, timeout=30)
    check(r.returncode == 2 and "a running network already listens at" in r.stderr,
          "a second network at a socket in use is refused", r.stderr)
    r = subprocess.run([SIM, "--realtime", "--duration", "forever", "--scenario", SCENARIO, "--control",
                        os.path.join(WORKDIR, "plain.txt")], capture_output=True, text=True, timeout=30)
    check(r.returncode == 2 and "exists and is not a socket" in r.stderr, "a file is not replaced", r.stderr)
    r = subprocess.run([SIM, "--duration", "1s", "--quiet", "--scenario", SCENARIO, "--control", stale],
                       capture_output=True, text=True, timeout=30)
    check(r.returncode == 0 and not os.path.exists(stale),
          "a run replaces a stale socket and removes it at its end", r.stdout + r.stderr)
    # A server that never answers: the wait is bounded.
    silent = os.path.join(WORKDIR, "silent.sock")
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(silent)
    listener.listen(1)
    expect(None, 3, r"no answer from the network at .*silent.sock within 0.5 s of wall time", "--socket",
           silent, "--timeout", "0.5", "list")
    listener.close()
    # The socket and its directory are the owner's.
    check(stat.S_IMODE(os.stat(net.path).st_mode) == 0o600, "the socket is mode 0600")
    fresh = os.path.join(WORKDIR, "made", "ctl.sock")
    r = subprocess.Popen([SIM, "--realtime", "--duration", "forever", "--quiet", "--scenario", SCENARIO,
                          "--control", fresh], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    until("a network makes its socket's directory", lambda: os.path.exists(fresh))
    check(stat.S_IMODE(os.stat(os.path.dirname(fresh)).st_mode) == 0o700, "the directory made is mode 0700")
    r.send_signal(signal.SIGTERM)
    r.wait(timeout=30)
    # The default directory, in $XDG_RUNTIME_DIR, where each live run makes a
    # socket named after it: with one network running there wlacfg finds it
    # with nothing named, with several it lists them and is told which; stale
    # sockets there are passed over. The directory must be the user's own.
    xdg = os.path.join(WORKDIR, "xdg")
    os.mkdir(xdg, 0o700)
    env = dict(os.environ, XDG_RUNTIME_DIR=xdg)
    env.pop("ORVANWL_CONTROL", None)
    directory = os.path.join(xdg, "orvanwl")

    def in_default(*args):
        got = subprocess.run([WLACFG] + list(args), capture_output=True, text=True, env=env, timeout=60)
        return got.returncode, got.stdout + got.stderr

    def start(name):
        path = os.path.join(directory, name + ".sock")
        p = subprocess.Popen([SIM, "--realtime", "--duration", "forever", "--quiet", "--scenario", SCENARIO,
                              "--control", path], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
        until("a network listens at " + path, lambda: os.path.exists(path))
        return p

    code, out = in_default("list")
    check(code == 3 and re.search(r"no network is running in .*xdg/orvanwl \(where live runs make their "
                                  r"sockets\)", out), "no network in the default directory: exit 3", out)
    first = start("ctl-one-1")
    stale = os.path.join(directory, "ctl-gone-2.sock")
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(stale)
    s.close()
    until("wlacfg finds the one network running",
          lambda: re.search(r"^sta1 +connected", in_default("list")[1], re.M) is not None)
    second = start("ctl-two-3")
    code, out = in_default("list")
    check(code == 2 and re.search(r"^wlacfg: 2 networks are running in .*xdg/orvanwl; name one with --network "
                                  r"NAME \(or --socket PATH\):\n +network +socket\n.*\n +ctl-one-1 +\S+/ctl-one-1"
                                  r"\.sock\n +ctl-two-3 +\S+/ctl-two-3\.sock$", out, re.M) and "ctl-gone" not in out,
          "two networks: wlacfg lists them and asks which (exit 2)", out)
    until("--network names one of them",
          lambda: "station address" in in_default("--network", "ctl-two-3", "sta1", "show")[1])
    code, out = in_default("--network", "ctl-gone-2", "list")
    check(code == 3 and "no network named 'ctl-gone-2' is running in" in out and "ctl-one-1" in out,
          "--network of a run that ended: exit 3, with the ones running", out)
    code, out = in_default("--network", "../x", "list")
    check(code == 2 and "is not a network's name" in out, "--network takes a name, not a path", out)
    for p in (first, second):
        p.send_signal(signal.SIGTERM)
        p.wait(timeout=30)
    code, out = in_default("list")
    check(code == 3 and "1 socket there is stale" in out and stale in out,
          "none running: the stale socket is named", out)
    os.unlink(stale)
    default = os.path.join(directory, "ctl-one-1.sock")
    os.chmod(os.path.dirname(default), 0o755)
    got = subprocess.run([SIM, "--duration", "1s", "--quiet", "--scenario", SCENARIO, "--control", default],
                         capture_output=True, text=True, env=env, timeout=30)
    check(got.returncode == 2 and "is not this user's own with mode 0700" in got.stderr,
          "a default directory open to others is refused", got.stderr)
    # The environment names the socket; --socket overrides it.
    expect(net, 0, r"^ap +connected", "list")
    expect(net, 3, r"no network is running at .*none.sock", "--socket", missing, "list")
    if os.geteuid() == 0 and nobody_user():
        another_user(nobody_user())
    else:
        print("not root: the checks as another user are skipped")


def main():
    shutil.rmtree(WORKDIR, ignore_errors=True)
    os.makedirs(WORKDIR)
    netdir = os.path.join(WORKDIR, "net")
    os.mkdir(netdir, 0o700)
    if os.geteuid() == 0:
        os.chmod(WORKDIR, 0o755)
    net = Network(netdir)
    wanted = []
    try:
        wanted = {"commands": commands, "flash": flash, "hostile": hostile, "sockets": sockets}[CASE](net) or []
    finally:
        log = net.stop()
    for line in wanted:
        check(re.search(line, log) is not None, "the timeline says /%s/" % line)
    if failures:
        print("%d failed" % len(failures))
        return 1
    print("%s: all checks hold" % CASE)
    return 0


sys.exit(main())
