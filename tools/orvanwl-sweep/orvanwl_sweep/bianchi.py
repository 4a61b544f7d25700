"""Bianchi's model of the 802.11 DCF in saturation, with a retry limit.

N stations always have a frame to send. Each attempt of a frame at back-off
stage i (contention window W_i = min(2^i (CWmin + 1), CWmax + 1)) waits a
uniform back-off of 0 to W_i - 1 slots; a collision moves it to the next
stage, and a frame is given up after its last attempt. With p the probability
that an attempt collides, a station attempts in a slot with probability

    tau = sum_i p^i / sum_i p^i (W_i + 1) / 2,      p = 1 - (1 - tau)^(N - 1),

solved as a fixed point. The slots are idle (sigma), a success (Ts: the
frame, SIFS, the ACK, DIFS) or a collision (Tc: the frame, then EIFS, which
every station that heard the collided frames defers), and the throughput is

    S = Ps Ptr L / ((1 - Ptr) sigma + Ptr Ps Ts + Ptr (1 - Ps) Tc).

The constants are 802.11's DSSS PHY at 2 Mbit/s with the long preamble:
the same that the air model takes from the standard.
"""

SLOT_US = 20.0
SIFS_US = 10.0
DIFS_US = 50.0
EIFS_US = 364.0  # SIFS + an ACK at 1 Mbit/s (304) + DIFS
PLCP_US = 192.0
RATE_MBPS = 2.0
CW_MIN = 31
CW_MAX = 1023
ATTEMPTS = 7  # the short retry limit: frames up to the RTS threshold
MAC_OVERHEAD = 24 + 8 + 4 - 14  # 802.11 header, LLC/SNAP and FCS for the Ethernet header


def air_us(octets):
    return PLCP_US + octets * 8 / RATE_MBPS


def attempt_probability(n):
    """tau, the probability that a station attempts in a slot, for n stations."""
    stages = [min((CW_MIN + 1) << i, CW_MAX + 1) for i in range(ATTEMPTS)]

    def tau_of(p):
        num = sum(p ** i for i in range(ATTEMPTS))
        den = sum(p ** i * (w + 1) / 2 for i, w in enumerate(stages))
        return num / den

    if n == 1:
        return tau_of(0.0)
    from scipy.optimize import brentq
    return brentq(lambda t: t - tau_of(1 - (1 - t) ** (n - 1)), 1e-12, 1.0, xtol=1e-15)


def saturation_kbps(n, frame_octets=1514):
    """Throughput in kbit/s of Ethernet frames of frame_octets (as the runner counts them)."""
    tau = attempt_probability(n)
    ptr = 1 - (1 - tau) ** n
    ps = n * tau * (1 - tau) ** (n - 1) / ptr
    data = air_us(frame_octets + MAC_OVERHEAD)
    ts = data + SIFS_US + air_us(14) + DIFS_US
    tc = data + EIFS_US
    slot = (1 - ptr) * SLOT_US + ptr * ps * ts + ptr * (1 - ps) * tc
    return ps * ptr * frame_octets * 8 / slot * 1000
