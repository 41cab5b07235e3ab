#!/usr/bin/env python3
"""Seeds the corpus of fuzz_chart_update: every base cell of the shared data
with an update .001 beside it, as one input (4-byte little-endian length of
the base, the base, the update). Bases over --max-base bytes are left out.
Usage: fuzz/make_update_corpus.py CORPUS_DIR [SHARED_DATA_DIR] [--max-base N]"""
import argparse
import os
import struct


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("corpus")
    parser.add_argument("shared", nargs="?", default=os.path.join(here, "..", "..", "shared", "data"))
    parser.add_argument("--max-base", type=int, default=100000)
    args = parser.parse_args()
    os.makedirs(args.corpus, exist_ok=True)
    count = 0
    for root, _, files in os.walk(args.shared):
        for name in sorted(files):
            if not name.endswith(".000"):
                continue
            base = os.path.join(root, name)
            update = base[:-4] + ".001"
            if not os.path.exists(update) or os.path.getsize(base) > args.max_base:
                continue
            with open(base, "rb") as b, open(update, "rb") as u:
                base_bytes, update_bytes = b.read(), u.read()
            seed = os.path.join(args.corpus, "pair_" + name[:-4])
            with open(seed, "wb") as out:
                out.write(struct.pack("<I", len(base_bytes)) + base_bytes + update_bytes)
            count += 1
    print("%d seeds in %s" % (count, args.corpus))


if __name__ == "__main__":
    main()
