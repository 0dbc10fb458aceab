#!/usr/bin/env python3
"""Writes the seed corpus of the dispatch fuzz target (format: see
dispatch_fuzz.cpp) into tests/fuzz/corpus/dispatch/. Run it again after a
change of the record format; inputs that found faults are kept by hand."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "dispatch")

CTF, TC = 0x00, 0x01


def f32(*v):
    return struct.pack("<%df" % len(v), *v)


def i32(*v):
    return struct.pack("<%di" % len(v), *v)


def message(peer, index, body, kind=0):
    return bytes([0, peer, index, kind]) + body


def raw(peer, data):
    return bytes([1, peer, len(data)]) + data


def connect(peer, address, wrong=False):
    return bytes([2, peer, address, 1 if wrong else 0])


def disconnect(peer):
    return bytes([3, peer])


def frames(passes, step):
    return bytes([4, ((step & 7) << 3) | ((passes - 1) & 7)])


def calendar(seconds):
    return bytes([5, seconds - 1])


def join(peer, team, weapon, name=1):
    return bytes([6, peer, (team & 1) | (weapon << 1) | (name << 3)])


def chat(peer, which, target):
    return bytes([7, peer, which, target])


def near(peer, kind, dx=0, dy=0, dz=0):
    return bytes([8, peer, kind]) + struct.pack("<3b", dx, dy, dz)


def grenade(peer, fuse):
    return bytes([9, peer, fuse])


def walk(peer, target, dz=0):
    return bytes([10, peer, target]) + struct.pack("<b", dz)


def map_change():
    return bytes([11])


def dig(peer, coords, tool=True, fire=True):
    """A burst of digs with the weapon; coords: (a, b, c) bytes per dig."""
    flags = (0 if tool else 1) | (2 if fire else 0)
    return bytes([12, peer, len(coords) - 1, flags]) + b"".join(bytes(c) for c in coords)


# Bodies after the id byte, at each message's own length.
BODIES = [
    ("position", 0, b"\0\0\0" + f32(64.5, 150.5, 37.6)),
    ("orientation", 1, b"\0\0\0" + f32(0.8, 0.6, 0.0)),
    ("input", 2, b"\0\0\0" + bytes([0x21, 0, 0, 0])),
    ("hit", 3, bytes([2, 1])),
    ("grenade", 4, b"\0\0\0" + f32(2.5) + f32(64.5, 150.5, 37.0) + f32(0.5, 0.0, -0.2)),
    ("tool", 5, bytes([0, 0])),
    ("block_colour", 6, bytes([0, 0x20, 0x40, 0x80])),
    ("join", 7, bytes([0, 1, 2]) + i32(0) + bytes([0x7F, 0x7F, 0x7F, 1]) + b"Fuzzer".ljust(16, b"\0")),
    ("block_action", 8, bytes([0, 0, 0]) + i32(64, 150, 39)),
    ("chat", 9, bytes([0, 1]) + b"hello everyone\0"),
    ("fog", 10, bytes([0, 10, 20, 30])),
    ("reload", 11, bytes([0, 0, 0])),
    ("team", 12, bytes([0, 1])),
    ("weapon", 13, bytes([0, 2])),
]


def main():
    os.makedirs(OUT, exist_ok=True)
    seeds = {}
    for name, index, body in BODIES:
        # From the joined admin in slot 0, then from slot 4, connected but not joined.
        seeds["msg_" + name] = bytes([CTF]) + message(0, index, body) + frames(2, 0)
        seeds["msg_%s_unjoined_tc" % name] = bytes([TC]) + message(4, index, body)
    seeds["every_id_raw"] = bytes([CTF]) + b"".join(raw(1, bytes([i, 0, 0, 0, 0])) for i in range(32))
    seeds["join_and_play"] = bytes([TC]) + b"".join([
        connect(5, 5), join(5, 1, 1), frames(8, 0), near(5, 0, 4, -3, 1), near(5, 2, 20, 5, 3),
        bytes([0, 5, 2, 0]) + b"\0\0\0" + bytes([0x01, 0, 0, 0]), frames(8, 0),
        near(5, 1, 1, 0, 1), near(5, 1 | (1 << 2), 1, 0, 1), near(5, 1 | (2 << 2), 0, 1, 2),
        grenade(5, 64), frames(8, 3), near(5, 3, 2, 0, 1), frames(4, 0), chat(5, 8, 0), chat(5, 8 | 0x80, 0),
        chat(5, 0, 2), chat(0, 1, 0), chat(1, 1, 0), calendar(31), frames(2, 5), calendar(9), frames(4, 4),
        disconnect(5),
    ])
    seeds["ctf_fight"] = bytes([CTF]) + b"".join([
        near(0, 3, 2, 0, 0), near(0, 3, 3, 0, 1), frames(8, 1), near(2, 3, 0, 0, 4), near(1, 3, 2, 0, 1),
        frames(8, 2), calendar(6), frames(8, 4), bytes([0, 3, 12, 0, 0, 0]), frames(2, 0),
    ])
    # Slot 1 carries team 1's intel home to team 0's base (objective 2).
    seeds["ctf_capture"] = bytes([CTF]) + walk(1, 2) + frames(8, 1) + frames(8, 1)
    # Slot 2 of team 1 walks to team 0's intel (objective 0), picks it up, carries it home.
    seeds["ctf_pickup"] = bytes([CTF]) + walk(2, 0) + frames(4, 1) + walk(2, 3) + frames(8, 1)
    # Both team 0 players stand on a territory of team 1 for a few seconds.
    seeds["tc_capture"] = bytes([TC]) + walk(0, 3) + walk(1, 3) + b"".join(frames(8, 4) for _ in range(10))
    # A grenade at the feet of a player of the other team.
    seeds["grenade_blast"] = bytes([CTF]) + walk(0, 7 + 2) + grenade(0, 8) + frames(8, 1)
    # After a map change nobody has a team, yet everyone keeps his grenades:
    # slot 2 joins again and walks up to slot 1 (player 33 % 32), which
    # throws one at its own feet before joining.
    seeds["map_change_grenade"] = bytes([CTF]) + b"".join([
        map_change(), join(2, 1, 0), walk(2, 33), frames(2, 0), grenade(1, 4), frames(8, 1), frames(8, 1),
    ])
    # Everyone joins the new map again and plays on; slot 4 was never on a team.
    seeds["map_change_rejoin"] = bytes([TC]) + b"".join([
        frames(2, 0), map_change(), frames(1, 0), join(0, 0, 1), join(1, 0, 2), join(2, 1, 0), join(4, 1, 1),
        chat(3, 8, 0), frames(8, 1), near(0, 3, 2, 0, 1), near(2, 1, 1, 0, 1), grenade(3, 8), frames(8, 3),
        map_change(), near(0, 0, 4, 0, 0), frames(2, 0),
    ])
    seeds["admin_and_refusals"] = bytes([CTF | (1 << 1)]) + b"".join([
        connect(6, 1), connect(7, 6, wrong=True), connect(8, 7), chat(0, 3, 2), connect(9, 2), chat(0, 5, 1),
        chat(0, 4, 3), connect(10, 0), join(10, 0, 0, 0), chat(0, 6, 1), chat(0, 7, 0), disconnect(6),
        disconnect(7), frames(1, 0),
    ])
    seeds["connect_storm"] = bytes([CTF | (2 << 1)]) + b"".join(
        connect(p, p) + (disconnect(p) if p % 3 == 0 else b"") for p in range(5, 40)) + frames(3, 0)
    seeds["long_and_short"] = bytes([TC]) + b"".join([
        bytes([0, 0, 9, 6]) + b"\x01/help" + b"\0" * 107, bytes([0, 0, 7, 5]) + b"\0" * 26,
        bytes([0, 1, 8, 7, 2]) + b"\x05", bytes([1, 2, 255, 4]) + bytes(255 + 64), frames(1, 0),
    ])
    # Weapon digs: without fire, with fire and frames between the bursts (the
    # shots counted pay for some), with a shotgun (8 a shell), and far away.
    burst = [(40 + i % 7, 40 + i % 5, 42 + i % 9) for i in range(64)]
    seeds["dig_flood"] = bytes([CTF]) + b"".join([
        dig(0, burst, fire=False), dig(0, burst), frames(8, 0), dig(0, burst), frames(8, 3), dig(0, burst),
        connect(5, 5), join(5, 1, 2), frames(2, 0), dig(5, burst), frames(8, 5), dig(5, burst),
        dig(1, [(0, 0, 45), (255, 255, 45 | 0x80)] * 8), dig(2, burst, tool=False),
    ])
    for name in list(os.listdir(OUT)):
        if name.startswith(("msg_", "every_id", "join_and", "ctf_fight", "admin_and", "connect_storm", "long_and", "ctf_", "tc_", "grenade_", "map_change", "dig_")):
            os.remove(os.path.join(OUT, name))
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
    print("%d seeds in %s" % (len(seeds), OUT))


if __name__ == "__main__":
    main()
