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

Bianchi's stations are alone on the air. In a BSS the access point's beacon
also contends, by the DCF, once every beacon period, and `beacons` adds it:
the beacon takes one of the contention's slots. When no station sends in that
slot the beacon goes alone, and the slot lasts the beacon and DIFS instead of
an idle slot; when one station sends in it, the frame that would have gone
alone collides with the beacon, and the slot lasts a collision and carries
nothing; when several send, it was a collision anyway. A beacon not sent by
the next beacon time is given up: its back-off (0 to CWmin slots of the
contention) must end within the period, and the share of beacons sent is the
chance of that, counting each slot busy with the probability Ptr.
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
BEACON_PERIOD_US = 102400.0  # 100 TU, an access point's beacon period
BEACON_RATE_MBPS = 1.0


def beacon_octets(ssid_length):
    """The access point's beacon: header, timestamp, interval and capability,
    the SSID, its two basic rates, the DS parameter set, the TIM and the FCS."""
    return 24 + 12 + 2 + ssid_length + 2 + 2 + 3 + 6 + 4


def air_us(octets, rate_mbps=RATE_MBPS):
    return PLCP_US + octets * 8 / rate_mbps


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


def saturation_kbps(n, frame_octets=1514, beacons=None):
    """Throughput in kbit/s of Ethernet frames of frame_octets (as the runner counts them).

    beacons: None for Bianchi's stations alone, or the octets of the access
    point's beacon (beacon_octets) sent once every BEACON_PERIOD_US."""
    tau = attempt_probability(n)
    ptr = 1 - (1 - tau) ** n
    alone = n * tau * (1 - tau) ** (n - 1)  # exactly one station sends in a slot
    ps = alone / ptr
    data = air_us(frame_octets + MAC_OVERHEAD)
    ts = data + SIFS_US + air_us(14) + DIFS_US
    tc = data + EIFS_US
    slot = (1 - ptr) * SLOT_US + ptr * ps * ts + ptr * (1 - ps) * tc
    bits_per_us = ps * ptr * frame_octets * 8 / slot
    if not beacons:
        return bits_per_us * 1000
    beacon = air_us(beacons, BEACON_RATE_MBPS) + DIFS_US
    longer = (1 - ptr) * (beacon - SLOT_US) + alone * (tc - ts)
    lost = alone * frame_octets * 8
    busy = ps * ts + (1 - ps) * tc
    sent = beacons_sent(ptr, busy, ptr * busy / slot * busy / 2)
    per_period = bits_per_us * BEACON_PERIOD_US
    return (per_period - sent * (bits_per_us * longer + lost)) / BEACON_PERIOD_US * 1000


def beacons_sent(ptr, busy_us, residual_us):
    """The share of beacon periods whose beacon goes out before the next is due.

    The beacon waits out the frame on the air when it is due (residual_us on
    average), DIFS, and a back-off of b slots, b uniform in 0..CWmin, each slot
    busy for busy_us with the probability ptr and idle otherwise."""
    from scipy.stats import binom
    total = 0.0
    for b in range(CW_MIN + 1):
        room = BEACON_PERIOD_US - residual_us - DIFS_US - b * SLOT_US
        most_busy = int(room // (busy_us - SLOT_US)) if room >= 0 else -1
        total += binom.cdf(most_busy, b, ptr) if most_busy >= 0 else 0.0
    return total / (CW_MIN + 1)
