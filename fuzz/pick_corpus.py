#!/usr/bin/env python3
"""Picks a small corpus from a libFuzzer merge control file (-merge_control_file): the input that
reaches the most edges not yet reached, again and again, until every edge is reached or CAP inputs
are picked. Prints the picked paths; the edges kept go to stderr.

usage: pick_corpus.py CONTROL_FILE CAP
"""
import sys

control, cap = sys.argv[1], int(sys.argv[2])
lines = open(control).read().split("\n")
count = int(lines[0])
paths = lines[2 : 2 + count]
edges = {}
for line in lines[2 + count :]:
    if line.startswith("FT "):
        fields = line.split()
        # A feature is an edge's index times 8 plus the bucket of its hit count.
        edges[int(fields[1])] = {int(f) >> 3 for f in fields[2:]}
every = set().union(*edges.values()) if edges else set()
left, picked = set(every), []
while left and len(picked) < cap:
    best = max(edges, key=lambda i: (len(edges[i] & left), -len(edges[i])))
    if not edges[best] & left:
        break
    picked.append(best)
    left -= edges[best]
for i in picked:
    print(paths[i])
print(f"{len(picked)} inputs reach {len(every) - len(left)} of the {len(every)} edges of all", file=sys.stderr)
