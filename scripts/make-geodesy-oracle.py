#!/usr/bin/env python3
"""Writes the geodesy reference tables in tests/data/geodesy/.

Every value comes from GeographicLib's command-line tools (Debian package
geographiclib-tools): GeodSolve for ellipsoidal distances, GeoConvert for UTM
coordinates and band letters, TransverseMercatorProj for the plain transverse
Mercator projection. Run it again after changing the cases; the tables are
committed so that the tests need none of these tools.

    python3 scripts/make-geodesy-oracle.py
"""

import os
import re
import subprocess
import sys

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "geodesy")


def num(value):
    """A number in plain decimal notation: the tools read "1e-06" as 1 degree east."""
    text = f"{value:.13f}".rstrip("0")
    return text + "0" if text.endswith(".") else text


def run(args, lines):
    text = "".join(line + "\n" for line in lines)
    result = subprocess.run(args, input=text, capture_output=True, text=True, check=True)
    rows = [row.split() for row in result.stdout.splitlines()]
    if len(rows) != len(lines):
        sys.exit(f"{args[0]}: {len(lines)} inputs but {len(rows)} outputs")
    return rows


def write(name, header, rows):
    path = os.path.join(OUT, name)
    with open(path, "w", encoding="ascii") as out:
        out.write("# Made by scripts/make-geodesy-oracle.py from GeographicLib "
                  + tool_version() + "\n")
        out.write(",".join(header) + "\n")
        for row in rows:
            out.write(",".join(str(value) for value in row) + "\n")
    print(f"{path}: {len(rows)} rows")


def tool_version():
    result = subprocess.run(["GeodSolve", "--version"], capture_output=True, text=True, check=True)
    return result.stdout.strip().split()[-1]


# Distances: start point, azimuth and length; the end point comes from the
# direct problem, the reference length from the inverse problem on the printed
# end point, so the table holds exactly what the test reads.
DISTANCE_STARTS = [
    (47.0, 11.0, 30.0), (-33.9, 18.4, 135.0), (0.0, 0.0, 90.0), (0.0, 0.0, 0.0),
    (64.1, -21.9, 250.0), (-54.8, -68.3, 45.0), (78.2, 15.6, 10.0), (12.5, 100.2, 300.0),
    (45.0, -75.0, 180.0), (-8.0, 160.0, 80.0),
]
DISTANCE_LENGTHS = [1.0, 10.0, 100.0, 1000.0, 10e3, 100e3, 1000e3, 5000e3, 10000e3, 15000e3,
                    19000e3]


def distances():
    starts = []
    for i, length in enumerate(DISTANCE_LENGTHS):
        for j in range(3):
            lat, lon, azi = DISTANCE_STARTS[(i * 3 + j) % len(DISTANCE_STARTS)]
            starts.append((lat, lon, azi, length))
    # Points on the same meridian, on the equator and across the 180th meridian.
    starts += [(10.0, 20.0, 0.0, 2000e3), (0.0, 20.0, 90.0, 8000e3), (0.0, 179.9, 90.0, 50e3),
               (-20.0, -179.99, 270.0, 3000e3)]
    direct = run(["GeodSolve", "-p", "10"],
                 [f"{num(a)} {num(b)} {num(c)} {num(d)}" for a, b, c, d in starts])
    pairs = [(s[0], s[1], float(d[0]), float(d[1])) for s, d in zip(starts, direct)]
    pairs = [tuple(num(v) for v in pair) for pair in pairs]
    inverse = run(["GeodSolve", "-i", "-p", "9"], [" ".join(pair) for pair in pairs])
    rows = [pair + (r[2],) for pair, r in zip(pairs, inverse)]
    write("distances.csv", ["lat1", "lon1", "lat2", "lon2", "metres"], rows)


# Nearly antipodal pairs, where the iteration of the inverse formula converges
# slowly or not at all.
ANTIPODAL = [
    (0.0, 0.0, 0.5, 179.5), (0.0, 0.0, 0.5, 179.7), (0.0, 0.0, 0.0, 179.5),
    (0.0, 0.0, 0.0, 179.9), (0.0, 0.0, 0.1, 179.95), (10.0, 0.0, -10.0, 179.8),
    (30.0, 40.0, -30.2, -140.1), (-45.0, 10.0, 44.9, -170.05), (60.0, 0.0, -60.0, 179.0),
    (1.0, 0.0, -1.0, 179.99),
]


def antipodal():
    pairs = [tuple(num(v) for v in pair) for pair in ANTIPODAL]
    inverse = run(["GeodSolve", "-i", "-p", "9"], [" ".join(pair) for pair in pairs])
    rows = [pair + (r[2],) for pair, r in zip(pairs, inverse)]
    write("antipodal.csv", ["lat1", "lon1", "lat2", "lon2", "metres"], rows)


# UTM: zone edges, the Norway and Svalbard zones, the south, the equator.
# zone 0 lets the zone be chosen; a non-zero zone is forced.
UTM = [
    (45.0, 6.0, 0), (45.0, 5.999999, 0), (45.0, 0.0, 0), (45.0, -0.000001, 0),
    (10.0, -180.0, 0), (-10.0, 179.999999, 0), (52.5, 13.4, 0), (47.3, 11.4, 0),
    (60.0, 3.0, 0), (60.0, 2.999999, 0), (60.0, 7.0, 0), (60.0, 11.999999, 0), (60.0, 12.0, 0),
    (56.0, 5.0, 0), (55.999999, 5.0, 0), (63.999999, 10.0, 0), (64.0, 5.0, 0),
    (75.0, 7.0, 0), (75.0, 9.0, 0), (75.0, 8.999999, 0), (75.0, 21.0, 0), (75.0, 33.0, 0),
    (78.2, 15.6, 0), (72.0, 8.9, 0), (71.999999, 8.9, 0), (83.9, 41.9, 0), (80.0, 42.0, 0),
    (75.0, -5.0, 0),
    (60.0, 7.0, 31), (45.0, 9.0, 31),
    (-33.9, 18.4, 0), (-33.87, 151.21, 0), (-22.9, -43.2, 0), (-54.8, -68.3, 0),
    (-79.9, 166.7, 0), (-8.0, 160.0, 0), (-0.000001, 30.0, 0),
    (0.0, 30.0, 0), (0.0, 33.0, 0), (0.0, 27.0, 0), (0.0, -77.5, 0), (7.999999, 1.0, 0),
    (8.0, 1.0, 0),
    (45.0, 12.0, 33), (-45.0, -69.0, 19), (30.0, 36.0, 37), (70.0, 24.0, 34), (-60.0, -3.0, 30),
]


def utm():
    rows = []
    for lat, lon, zone in UTM:
        args = ["GeoConvert", "-u", "-p", "5"] + (["-z", str(zone)] if zone else [])
        out = run(args, [f"{num(lat)} {num(lon)}"])[0]
        zone_text, easting, northing = out[0], out[1], out[2]
        # MGRS starts with the zone and the band letter (the band does not
        # depend on the zone).
        mgrs = run(["GeoConvert", "-m", "-p", "0"], [f"{num(lat)} {num(lon)}"])[0][0]
        match = re.match(r"(\d+)([A-Z])", mgrs)
        got_zone = int(re.match(r"\d+", zone_text).group(0))
        rows.append((num(lat), num(lon), zone, got_zone, match.group(2), easting, northing))
    write("utm.csv", ["lat", "lon", "zone_in", "zone", "band", "easting", "northing"], rows)


# Transverse Mercator about a given central meridian, up to 3 degrees off it.
TM = [
    (0.0, 3.0, 0.0), (0.0, -3.0, 0.0), (15.0, 3.0, 0.0), (30.0, -3.0, 0.0), (45.0, 3.0, 0.0),
    (45.0, 1.0, 0.0), (60.0, -3.0, 0.0), (75.0, 3.0, 0.0), (84.0, 3.0, 0.0), (-45.0, 3.0, 0.0),
    (-30.0, -3.0, 0.0), (-75.0, -3.0, 0.0), (47.3, 14.0, 11.0), (-33.9, 18.0, 21.0),
    (52.0, 0.5, 0.0), (0.0, 0.0, 0.0), (10.0, 0.0, 0.0),
]


def tm():
    rows = []
    for lat, lon, lon0 in TM:
        out = run(["TransverseMercatorProj", "-l", num(lon0), "-p", "5"],
                  [f"{num(lat)} {num(lon)}"])[0]
        rows.append((num(lat), num(lon), num(lon0), out[0], out[1]))
    write("tm.csv", ["lat", "lon", "lon0", "x", "y"], rows)


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    distances()
    antipodal()
    utm()
    tm()
