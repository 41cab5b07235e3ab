"""Charts kept current through convert_charts(apply_updates=True): a chart
refreshed from an older version ends exactly as a fresh conversion with
updates (rows, geometry and spatial index), the same files twice change
nothing, a withdrawal removes the chart, a process killed during a
replacement leaves the old chart whole, and the NOAA cell with its updates
agrees with GDAL's reading of it with updates applied."""
import json
import os
import random
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import support

NOAA_DIR = support.shared("noaa")
CELL = "US4MD81M"
HAVE_NOAA = os.path.exists(os.path.join(NOAA_DIR, CELL + ".000"))
SYSTEM_PYTHON = "/usr/bin/python3"

# Run by the system Python, which has SpatiaLite and GDAL: every layer table
# normalised to (CHARTID, RCID, columns, geometry) without PK_UID, which an
# AUTOINCREMENT key legitimately moves on a replacement; each spatial index
# entry tied to its row's (CHARTID, RCID); SpatiaLite's own index check.
_DUMP = r"""
import json, sqlite3, sys
c = sqlite3.connect(sys.argv[1])
c.enable_load_extension(True)
c.load_extension("mod_spatialite")
out = {"tables": {}, "rtree": {}, "check": {}, "catalogue": [], "versions": [], "log": [],
       "integrity": c.execute("PRAGMA integrity_check").fetchone()[0]}
names = [n for (n,) in c.execute("SELECT name FROM sqlite_master WHERE type='table' AND name='CHART_FILE_NAME'")]
if names:
    out["catalogue"] = c.execute("SELECT CHART_UID, CHART_NAME, CHART_SCALE, CHART_LEVEL FROM CHART_FILE_NAME ORDER BY 1").fetchall()
if c.execute("SELECT count(*) FROM sqlite_master WHERE name='CHART_VERSION'").fetchone()[0]:
    out["versions"] = c.execute("SELECT * FROM CHART_VERSION ORDER BY 1").fetchall()
if c.execute("SELECT count(*) FROM sqlite_master WHERE name='CHART_UPDATE_LOG'").fetchone()[0]:
    out["log"] = sorted(map(list, c.execute(
        "SELECT CHART_UID, EDITION, UPDATE_NUMBER, ISSUE_DATE, RCID, OBJL, CHANGE, "
        "hex(Geometry) FROM CHART_UPDATE_LOG")), key=repr)
    out["log_check"] = c.execute("SELECT CheckSpatialIndex('CHART_UPDATE_LOG', 'Geometry')").fetchone()[0]
if c.execute("SELECT count(*) FROM sqlite_master WHERE name='CHART_COVERAGE'").fetchone()[0]:
    out["coverage"] = c.execute("SELECT CHART_UID, USAGE_BAND, CHART_SCALE, hex(Geometry) "
                                "FROM CHART_COVERAGE ORDER BY 1").fetchall()
    out["coverage_check"] = c.execute("SELECT CheckSpatialIndex('CHART_COVERAGE', 'Geometry')").fetchone()[0]
for (t,) in c.execute("SELECT upper(f_table_name) FROM geometry_columns "
                      "WHERE f_geometry_column = 'geometry' "
                      "AND upper(f_table_name) NOT IN ('CHART_COVERAGE', 'CHART_UPDATE_LOG') "
                      "ORDER BY 1").fetchall():
    cols = [r[1] for r in c.execute("PRAGMA table_info(%s)" % t) if r[1] != "PK_UID"]
    sel = ", ".join("hex(%s)" % x if x in ("Geometry", "VisibleGeometry", "LegGeometry") else x
                    for x in cols)
    out.setdefault("columns", {})[t] = cols
    out["tables"][t] = sorted(map(list, c.execute("SELECT %s FROM %s" % (sel, t))), key=repr)
    # Every geometry column's spatial index (Geometry; VisibleGeometry if indexed).
    for (g,) in c.execute("SELECT f_geometry_column FROM geometry_columns WHERE upper(f_table_name) = ? "
                          "AND spatial_index_enabled = 1 ORDER BY 1", (t,)).fetchall():
        key = t if g.lower() == "geometry" else t + "." + g
        out["rtree"][key] = sorted(map(list, c.execute(
            "SELECT t.CHARTID, t.RCID, round(i.xmin, 6), round(i.ymin, 6), round(i.xmax, 6), "
            "round(i.ymax, 6) FROM idx_%s_%s i LEFT JOIN %s t ON t.PK_UID = i.pkid" % (t, g, t))), key=repr)
        out["check"][key] = c.execute("SELECT CheckSpatialIndex('%s', '%s')" % (t, g)).fetchone()[0]
print(json.dumps(out))
"""

_CONVERT = r"""
import json, sys, _marlune_core as m
a = json.loads(sys.argv[1])
print("START", flush=True)
r = m.convert_charts(a[0], a[1], a[2], apply_updates=a[3])
print("RESULT " + json.dumps(r), flush=True)
"""


def dump(db):
    p = subprocess.run([SYSTEM_PYTHON, "-c", _DUMP, db], capture_output=True, text=True,
                       timeout=600)
    if p.returncode != 0:
        raise AssertionError(p.stderr)
    return json.loads(p.stdout)


def convert(db, files, apply_updates=True):
    return convert_printing(db, files, apply_updates)[0]


def convert_printing(db, files, apply_updates=True):
    """The results, and what the call printed."""
    p = support.run_python(_CONVERT, json.dumps([db, files, support.RESOURCES, apply_updates]))
    if p.returncode != 0:
        raise AssertionError(p.stderr)
    line = [l for l in p.stdout.splitlines() if l.startswith("RESULT ")][-1]
    return json.loads(line[7:]), p.stdout


# Every layer row of chart 2 by its content (PK_UID left out): its PK_UID.
_KEYS = r"""
import json, sqlite3, sys
c = sqlite3.connect(sys.argv[1])
out = {}
for (t,) in c.execute("SELECT upper(f_table_name) FROM geometry_columns "
                      "WHERE f_geometry_column = 'geometry' "
                      "AND upper(f_table_name) NOT IN ('CHART_COVERAGE', 'CHART_UPDATE_LOG')").fetchall():
    cols = [r[1] for r in c.execute("PRAGMA table_info(%s)" % t) if r[1] != "PK_UID"]
    sel = ", ".join("hex(%s)" % x if x in ("Geometry", "VisibleGeometry", "LegGeometry") else x
                    for x in cols)
    rows = c.execute("SELECT PK_UID, %s FROM %s WHERE CHARTID = 2" % (sel, t)).fetchall()
    out[t] = [[row[0], json.dumps(row[1:])] for row in rows]
print(json.dumps(out))
"""


def dump_keys(db):
    p = subprocess.run([SYSTEM_PYTHON, "-c", _KEYS, db], capture_output=True, text=True,
                       timeout=600)
    if p.returncode != 0:
        raise AssertionError(p.stderr)
    out = {}
    for t, rows in json.loads(p.stdout).items():
        seen = {}
        for key, content in rows:
            seen.setdefault(content, []).append(key)
        # Rows whose content repeats are told apart by nothing: left out.
        out[t] = {content: keys[0] for content, keys in seen.items() if len(keys) == 1}
    return out


def folder_with(parent, name, numbers):
    """A folder holding links to the cell's base and the given update files."""
    path = os.path.join(parent, name)
    os.mkdir(path)
    for n in numbers:
        f = "%s.%03d" % (CELL, n)
        os.symlink(os.path.join(NOAA_DIR, f), os.path.join(path, f))
    return os.path.join(path, CELL + ".000")


def chart_rows(d, uid):
    """The rows of chart `uid` in the dump: tables and spatial index."""
    return ({t: [r for r in rows if r[0] == uid] for t, rows in d["tables"].items()},
            {t: [r for r in rows if r[0] == uid] for t, rows in d["rtree"].items()})


def cancellation(name):
    """An update cell `name` of edition 0 (made from the NOAA cell's first
    update, its DSID's name and edition changed): it withdraws the cell."""
    with open(os.path.join(NOAA_DIR, CELL + ".001"), "rb") as f:
        data = f.read()
    key = (CELL + ".001").encode() + b"\x1f31\x1f"
    assert key in data
    # The same length, so the record's directory stays right.
    return data.replace(key, name.encode() + b"\x1f00\x1f", 1)


@unittest.skipUnless(HAVE_NOAA and os.path.exists(SYSTEM_PYTHON), "NOAA cell or system Python")
class RefreshTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def assertIndexesSound(self, d):
        self.assertEqual(d["integrity"], "ok")
        self.assertTrue(d["check"])
        self.assertEqual(set(d["check"].values()), {1}, d["check"])

    def test_refresh_equals_fresh_and_repeats_change_nothing(self):
        full = os.path.join(NOAA_DIR, CELL + ".000")
        fresh = os.path.join(self.dir, "fresh.sqlite")
        [r] = convert(fresh, [full])
        self.assertEqual((r["outcome"], r["edition"], r["update"]), ("converted", 31, 3))
        want = dump(fresh)
        self.assertIndexesSound(want)
        self.assertEqual(len(want["tables"]["POINT_SOUNDG_10"]), 3326)
        self.assertEqual(want["versions"], [[1, 31, 3, r["issue_date"], r["update_date"]]])

        # Each way into the current version, with a second chart beside it
        # that must stay untouched. That chart comes first in each run, so
        # that the cell is read ahead, and replaced by writing again only
        # the features its newer updates touch.
        other = support.shared("iho-s64", "GB5X01SW.000")
        steps = [
            ("base, then all", [([0], True, "converted"), (None, True, "replaced")]),
            ("chain prefix", [([0, 1], True, "converted"), ([0, 1, 2], True, "replaced"),
                              (None, True, "replaced")]),
            ("without versions", [(None, False, "converted"), (None, True, "replaced")]),
        ]
        for label, chain in steps:
            with self.subTest(label):
                db = os.path.join(self.dir, label.replace(" ", "_") + ".sqlite")
                convert(db, [other], apply_updates=False)
                before_other = chart_rows(dump(db), 1)
                for k, (numbers, apply, outcome) in enumerate(chain):
                    cell = full if numbers is None else folder_with(self.dir, "%s%d" % (label, k),
                                                                     numbers)
                    r = convert(db, [other, cell], apply_updates=apply)[-1]
                    self.assertEqual(r["outcome"], outcome, r)
                got = dump(db)
                self.assertIndexesSound(got)
                self.assertEqual(chart_rows(got, 1), before_other)
                uid = [u for u, name, _, _ in got["catalogue"] if name == CELL + ".000"][0]
                self.assertEqual(uid, 2)  # the chart kept its CHART_UID
                want_tables, want_rtree = chart_rows(want, 1)
                got_tables, got_rtree = chart_rows(got, uid)
                for t in want_tables:
                    self.assertEqual([[1] + r[1:] for r in got_tables[t]], want_tables[t], t)
                    self.assertEqual([[1] + r[1:] for r in got_rtree[t]], want_rtree[t], t)
                self.assertEqual([v[1:] for v in got["versions"] if v[0] == uid],
                                 [v[1:] for v in want["versions"]])
                # The same files again, or an older version: nothing changes.
                for cell, note in ((full, "already in the database"),
                                   (folder_with(self.dir, label + "old", [0]), "newer than")):
                    [r] = convert(db, [cell])
                    self.assertEqual((r["outcome"], r["rows"]), ("unchanged", {}))
                    self.assertEqual((r["edition"], r["update"]), (31, 3))
                    self.assertTrue(any(note in w for w in r["warnings"]), r["warnings"])
                    self.assertEqual(dump(db), got)

    def test_each_update_in_turn_rewrites_only_what_changed(self):
        # Base, then one update more each run: after every step the
        # database equals a fresh conversion of the same files, and every
        # row that came out the same kept its PK_UID (and index entry).
        # Alone in its run the chart is compared row by row; after another
        # chart it is read ahead, and only the features the new update
        # touches get their rows made and written again.
        other = support.shared("iho-s64", "GB5X01SW.000")
        for how in ("alone", "read ahead"):
            with self.subTest(how):
                self.each_update_in_turn(other, how)

    def each_update_in_turn(self, other, how):
        db = os.path.join(self.dir, "steps %s.sqlite" % how)
        convert(db, [other])
        previous = None
        for k in range(4):
            cell = folder_with(self.dir, "%s step%d" % (how, k), list(range(k + 1)))
            results, printed = convert_printing(db, [cell] if how == "alone" else [other, cell])
            r = results[-1]
            self.assertEqual(r["outcome"], "converted" if k == 0 else "replaced", r)
            self.assertEqual("Writing again the rows of the" in printed,
                             how == "read ahead" and k > 0, printed[-3000:])
            fresh = os.path.join(self.dir, "%s fresh%d.sqlite" % (how, k))
            convert(fresh, [cell])
            got, want = dump(db), dump(fresh)
            self.assertIndexesSound(got)
            got_tables, got_rtree = chart_rows(got, 2)
            want_tables, want_rtree = chart_rows(want, 1)
            for t in want_tables:
                self.assertEqual([[1] + row[1:] for row in got_tables[t]], want_tables[t], t)
                self.assertEqual([[1] + row[1:] for row in got_rtree[t]], want_rtree[t], t)
            self.assertEqual(sum(r["rows"].values()),
                             sum(len(rows) for rows in want_tables.values()))
            # The comparison holds SCAMIN, COVERED and the visible boundary,
            # and the chart's coverage row follows it.
            self.assertIn("VisibleGeometry", want["columns"]["AREA_COMMON_L_10"])
            scamin = 0
            for t, rows in want_tables.items():
                cols = want["columns"][t]
                self.assertIn("COVERED", cols, t)
                scamin += sum(1 for row in rows if row[cols.index("SCAMIN")] is not None)
            self.assertGreater(scamin, 0)
            self.assertEqual([row[1:] for row in got["coverage"] if row[0] == 2],
                             [row[1:] for row in want["coverage"] if row[0] == 1])
            self.assertEqual(got["coverage_check"], 1)
            keyed = dump_keys(db)
            if previous is not None:
                kept = moved = 0
                for t, rows in keyed.items():
                    before = previous.get(t, {})
                    for content, key in rows.items():
                        if content in before:
                            self.assertEqual(key, before[content], (t, content[:3]))
                            kept += 1
                        else:
                            moved += 1
                # An update changes a few features (a sounding feature's
                # rows are numbered along it: an inserted sounding renumbers
                # the rest of that feature); the other rows stay put.
                self.assertLess(3 * moved, kept, (k, moved))
            previous = keyed

    def test_no_updates_records_base_versions(self):
        # Without updates each new chart gets its base version, so that a
        # run with updates then replaces only the chart whose files are
        # newer. A chart withdrawn by its own update cells is loaded from
        # its base with a note; the run with updates removes it.
        db = os.path.join(self.dir, "db.sqlite")
        other = support.shared("iho-s64", "GB5X01SW.000")
        chain = folder_with(self.dir, "chain", [0, 1])
        withdrawn = os.path.join(self.dir, "gone")
        os.mkdir(withdrawn)
        shutil.copy(other.replace("GB5X01SW", "GB5X01SE"), withdrawn)
        with open(os.path.join(withdrawn, "GB5X01SE.001"), "wb") as f:
            f.write(cancellation("GB5X01SE.001"))
        first = convert(db, [other, chain, os.path.join(withdrawn, "GB5X01SE.000")],
                        apply_updates=False)
        self.assertEqual([(r["outcome"], r["update"]) for r in first],
                         [("converted", 0), ("converted", 0), ("converted", 0)])
        notes = [w for w in first[2]["warnings"] if w.startswith("[NOTE]")]
        self.assertEqual(len(notes), 1, first[2]["warnings"])
        self.assertIn("GB5X01SE.000: withdrawn by its update cells", notes[0])
        self.assertEqual([v[2] for v in dump(db)["versions"]], [0, 0, 0])
        again = convert(db, [other, chain, os.path.join(withdrawn, "GB5X01SE.000")])
        self.assertEqual([(r["outcome"], r["update"]) for r in again],
                         [("unchanged", 0), ("replaced", 1), ("cancelled", 0)])

    def test_update_file_given_as_chart_is_skipped(self):
        db = os.path.join(self.dir, "db.sqlite")
        r = convert(db, [os.path.join(NOAA_DIR, CELL + ".002")])
        self.assertEqual((r[0]["outcome"], r[0]["rows"]), ("skipped", {}))
        self.assertIn("update cell", r[0]["reason"])

    def test_withdrawal_removes_the_chart(self):
        db = os.path.join(self.dir, "db.sqlite")
        convert(db, [support.shared("iho-s64", "GB5X01SW.000")])
        base = folder_with(self.dir, "chain", [0, 1])
        convert(db, [base])
        # Update 2 of edition 0: the cell is cancelled.
        with open(os.path.join(NOAA_DIR, CELL + ".002"), "rb") as f:
            data = f.read()
        key = (CELL + ".002").encode() + b"\x1f31\x1f"
        self.assertIn(key, data)
        with open(os.path.join(self.dir, "chain", CELL + ".002"), "wb") as f:
            f.write(data.replace(key, key[:-3] + b"00\x1f", 1))
        for expect_note in ("removed from the database", "not in the database"):
            [r] = convert(db, [base])
            self.assertEqual(r["outcome"], "cancelled", r)
            self.assertTrue(any(expect_note in w for w in r["warnings"]), r["warnings"])
            d = dump(db)
            self.assertEqual([c[0] for c in d["catalogue"]], [1])
            self.assertEqual([v[0] for v in d["versions"]], [1])
            self.assertEqual({r[0] for rows in d["tables"].values() for r in rows}, {1})
            self.assertEqual({r[0] for rows in d["rtree"].values() for r in rows}, {1})
            # Its update log and coverage went with it.
            self.assertEqual({r[0] for r in d["log"]}, set())
            self.assertEqual([r[0] for r in d["coverage"]], [1])
            self.assertIndexesSound(d)

    def test_chart_an_earlier_one_of_the_run_changes_is_decided_at_its_turn(self):
        # When the run starts the chart is current (left alone, so not read
        # ahead); the withdrawal before it in the same run removes it, and
        # at its turn it is converted after all, as into an empty database.
        db = os.path.join(self.dir, "db.sqlite")
        current = folder_with(self.dir, "current", [0, 1])
        convert(db, [current])
        gone = folder_with(self.dir, "gone", [0, 1])
        with open(os.path.join(self.dir, "gone", CELL + ".002"), "wb") as f:
            f.write(cancellation(CELL + ".002"))
        results = convert(db, [support.shared("iho-s64", "GB5X01SW.000"), gone, current])
        self.assertEqual([r["outcome"] for r in results], ["converted", "cancelled", "converted"])
        fresh = os.path.join(self.dir, "fresh.sqlite")
        convert(fresh, [current])
        got, want = dump(db), dump(fresh)
        self.assertIndexesSound(got)
        [uid] = [c[0] for c in got["catalogue"] if c[1] == CELL + ".000"]
        got_tables, got_rtree = chart_rows(got, uid)
        want_tables, want_rtree = chart_rows(want, 1)
        self.assertTrue(any(want_tables.values()))
        for t in want_tables:
            self.assertEqual([[1] + row[1:] for row in got_tables[t]], want_tables[t], t)
            self.assertEqual([[1] + row[1:] for row in got_rtree[t]], want_rtree[t], t)

    def test_kill_during_replacement_leaves_old_or_new_chart(self):
        # Alone in its run the chart is compared row by row; after another
        # chart it is read ahead and only what its updates touch is written.
        other = support.shared("iho-s64", "GB5X01SW.000")
        rng = random.Random(15)
        for how, before in (("alone", []), ("read ahead", [other])):
            with self.subTest(how):
                self.kill_during_replacement(how, before, [rng.uniform(0.0, 1.2) for _ in range(3)])

    def kill_during_replacement(self, how, before, delays):
        old_db = os.path.join(self.dir, "old %s.sqlite" % how)
        convert(old_db, before + [folder_with(self.dir, "base " + how, [0])])
        old = dump(old_db)
        new_db = os.path.join(self.dir, "new %s.sqlite" % how)
        convert(new_db, before + [os.path.join(NOAA_DIR, CELL + ".000")])
        new = dump(new_db)
        self.assertNotEqual(old["tables"], new["tables"])
        seen = []
        db = os.path.join(self.dir, "db.sqlite")
        args = json.dumps([db, before + [os.path.join(NOAA_DIR, CELL + ".000")], support.RESOURCES,
                           True])
        for delay in delays:
            for suffix in ("", "-journal", "-wal"):
                if os.path.exists(db + suffix):
                    os.remove(db + suffix)
            shutil.copy(old_db, db)
            p = subprocess.Popen([support.sys.executable, "-c", _CONVERT, args],
                                 env=support.child_env(), stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, text=True)
            self.assertEqual(p.stdout.readline().strip(), "START")
            time.sleep(delay)
            p.send_signal(signal.SIGKILL)
            p.communicate()
            got = dump(db)
            self.assertIndexesSound(got)
            state = {k: got[k] for k in ("tables", "rtree", "catalogue", "versions")}
            if state == {k: old[k] for k in state}:
                seen.append("old")
            else:
                # The new chart whole; its index keys differ from the fresh one's.
                self.assertEqual(got["tables"], new["tables"], "a mix after %.2f s" % delay)
                self.assertEqual(got["catalogue"], new["catalogue"])
                self.assertEqual(got["versions"], new["versions"])
                seen.append("new")
        self.assertIn("old", seen)


# GDAL reads the cell with its updates applied (its default) and without;
# the features the updates delete and insert are compared with the rows
# written with and without updates.
_GDAL = r"""
import json, sqlite3, sys
from osgeo import gdal
gdal.UseExceptions()
out = {}
for mode in ("APPLY", "IGNORE"):
    ds = gdal.OpenEx(sys.argv[1], open_options=["UPDATES=" + mode, "SPLIT_MULTIPOINT=ON",
                                                "ADD_SOUNDG_DEPTH=ON"])
    feats, soundings = {}, []
    for i in range(ds.GetLayerCount()):
        layer = ds.GetLayer(i)
        if layer.GetLayerDefn().GetFieldIndex("RCID") < 0:
            continue
        for f in layer:
            g = f.GetGeometryRef()
            feats[f.GetField("RCID")] = [f.GetField("OBJL"), g is not None and not g.IsEmpty()]
            if layer.GetName() == "SOUNDG":
                soundings.append([round(g.GetX(), 7), round(g.GetY(), 7), round(g.GetZ(), 3)])
    out[mode] = {"features": feats, "soundings": sorted(soundings)}
for key, db in (("APPLY", sys.argv[2]), ("IGNORE", sys.argv[3])):
    c = sqlite3.connect(db)
    c.enable_load_extension(True)
    c.load_extension("mod_spatialite")
    rows = {}
    # Soundings are split into rows of their own numbering: compared by position.
    for (t,) in c.execute("SELECT upper(f_table_name) FROM geometry_columns "
                          "WHERE upper(f_table_name) NOT LIKE 'POINT_SOUNDG%' "
                          "AND f_geometry_column = 'geometry' "
                          "AND upper(f_table_name) NOT IN ('CHART_COVERAGE', 'CHART_UPDATE_LOG')"):
        rows[t] = sorted(set(r for (r,) in c.execute("SELECT RCID FROM %s" % t)))
    out[key]["rows"] = rows
    out[key]["db_soundings"] = sorted([round(x, 7), round(y, 7), round(z, 3)] for x, y, z in c.execute(
        "SELECT X(Geometry), Y(Geometry), Z(Geometry) FROM POINT_SOUNDG_10"))
print(json.dumps(out))
"""


@unittest.skipUnless(HAVE_NOAA and os.path.exists(SYSTEM_PYTHON), "NOAA cell or system Python")
class NoaaAgainstGdalTest(unittest.TestCase):
    def test_updates_match_gdal(self):
        with tempfile.TemporaryDirectory() as tmp:
            cell = os.path.join(NOAA_DIR, CELL + ".000")
            with_db, without_db = os.path.join(tmp, "u.sqlite"), os.path.join(tmp, "b.sqlite")
            [r] = convert(with_db, [cell])
            self.assertEqual((r["outcome"], r["update"]), ("converted", 3))
            convert(without_db, [cell], apply_updates=False)
            p = subprocess.run([SYSTEM_PYTHON, "-c", _GDAL, cell, with_db, without_db],
                               capture_output=True, text=True, timeout=600)
            self.assertEqual(p.returncode, 0, p.stderr)
            out = json.loads(p.stdout)
        applied, ignored = out["APPLY"], out["IGNORE"]
        self.assertEqual((len(applied["soundings"]), len(ignored["soundings"])), (3326, 3318))
        for o in (applied, ignored):
            self.assertEqual(o["db_soundings"], o["soundings"])
        live = {int(k) for k in applied["features"]}
        before = {int(k) for k in ignored["features"]}
        deleted, inserted = before - live, live - before
        self.assertTrue(deleted and inserted)
        written = {t: set(rcids) for t, rcids in applied["rows"].items()}
        written_before = {t: set(rcids) for t, rcids in ignored["rows"].items()}
        every = set().union(*written.values())
        # Rows are live features only, none the updates deleted.
        self.assertEqual(every - live, set())
        self.assertEqual(every & deleted, set())
        # An inserted feature with geometry is written wherever features of
        # its class were written before the updates.
        classes_of = {}
        for t, rcids in written_before.items():
            for rcid in rcids:
                classes_of.setdefault(ignored["features"][str(rcid)][0], set()).add(t)
        for rcid in inserted:
            objl, has_geometry = applied["features"][str(rcid)]
            if has_geometry and objl in classes_of:
                self.assertTrue(any(rcid in written[t] for t in classes_of[objl]), rcid)
        # Features the updates left alone keep their tables.
        for t in written_before:
            untouched = written_before[t] - deleted
            self.assertEqual(untouched - written.get(t, set()), set(), t)



# GDAL's reading of one folder (base and the update files beside it, applied
# by GDAL): {RCID: [OBJL, PRIM, fields but RVER, geometry as WKB hex]}.
_GDAL_STATE = r"""
import json, sys
from osgeo import gdal
gdal.UseExceptions()
out = {}
for cell in sys.argv[1:]:
    ds = gdal.OpenEx(cell, open_options=["UPDATES=APPLY"])
    feats = {}
    for i in range(ds.GetLayerCount()):
        layer = ds.GetLayer(i)
        d = layer.GetLayerDefn()
        names = [d.GetFieldDefn(j).GetName() for j in range(d.GetFieldCount())]
        if "RCID" not in names:
            continue
        for f in layer:
            g = f.GetGeometryRef()
            fields = {n: f.GetField(n) for n in names if n != "RVER"}
            feats[f.GetField("RCID")] = [f.GetField("OBJL"), f.GetField("PRIM"), fields,
                                         g.ExportToWkb().hex() if g is not None else None]
    out[cell] = feats
print(json.dumps(out))
"""

# Reads the log with SpatiaLite: (UPDATE_NUMBER, RCID, CHANGE, geometry as
# WKT), and SpatiaLite's check of its index.
_LOG = r"""
import json, sqlite3, sys
c = sqlite3.connect(sys.argv[1])
c.enable_load_extension(True)
c.load_extension("mod_spatialite")
rows = c.execute("SELECT CHART_UID, EDITION, UPDATE_NUMBER, ISSUE_DATE, RCID, OBJL, CHANGE, "
                 "AsText(Geometry), Srid(Geometry), CoordDimension(Geometry) "
                 "FROM CHART_UPDATE_LOG").fetchall()
check = c.execute("SELECT CheckSpatialIndex('CHART_UPDATE_LOG', 'Geometry')").fetchone()[0]
print(json.dumps({"rows": rows, "check": check}))
"""


@unittest.skipUnless(HAVE_NOAA and os.path.exists(SYSTEM_PYTHON), "NOAA cell or system Python")
class UpdateLogTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def read_log(self, db):
        p = subprocess.run([SYSTEM_PYTHON, "-c", _LOG, db], capture_output=True, text=True,
                           timeout=600)
        self.assertEqual(p.returncode, 0, p.stderr)
        return json.loads(p.stdout)

    def test_log_lists_what_gdal_sees_change_in_each_update(self):
        db = os.path.join(self.dir, "db.sqlite")
        [r] = convert(db, [os.path.join(NOAA_DIR, CELL + ".000")])
        self.assertEqual((r["outcome"], r["update"]), ("converted", 3))
        log = self.read_log(db)
        self.assertEqual(log["check"], 1)
        # GDAL applies each prefix of the chain to copies of the files.
        cells = []
        for k in range(4):
            folder = os.path.join(self.dir, "upto%d" % k)
            os.mkdir(folder)
            for n in range(k + 1):
                shutil.copy(os.path.join(NOAA_DIR, "%s.%03d" % (CELL, n)), folder)
            cells.append(os.path.join(folder, CELL + ".000"))
        p = subprocess.run([SYSTEM_PYTHON, "-c", _GDAL_STATE] + cells, capture_output=True,
                           text=True, timeout=600)
        self.assertEqual(p.returncode, 0, p.stderr)
        states = json.loads(p.stdout)
        issued = {}
        for k in (1, 2, 3):
            before, after = states[cells[k - 1]], states[cells[k]]
            want = set()
            for rcid in set(before) | set(after):
                old, new = before.get(rcid), after.get(rcid)
                # Features without geometry of their own (collections) are
                # not kept by the converter, so not logged.
                if (new or old)[1] not in (1, 2, 3):
                    continue
                if old is None:
                    want.add((int(rcid), "inserted"))
                elif new is None:
                    want.add((int(rcid), "deleted"))
                else:
                    if old[2] != new[2]:
                        want.add((int(rcid), "attributes"))
                    if old[3] != new[3]:
                        want.add((int(rcid), "geometry"))
            got = {(row[4], row[6]) for row in log["rows"] if row[2] == k}
            self.assertEqual(got, want, "update %d" % k)
            self.assertEqual(len(got), len([row for row in log["rows"] if row[2] == k]))
            issued[k] = {row[3] for row in log["rows"] if row[2] == k}
            # The logged geometry is the feature's after the update (before
            # it when deleted), as GDAL has it.
            for row in log["rows"]:
                if row[2] != k:
                    continue
                self.assertEqual((row[0], row[1], row[8], row[9]), (1, 31, 4326, "XY"), row)
                self.assertIsNotNone(row[7], row)
        self.assertEqual(issued, {1: {"20250730"}, 2: {"20250825"}, 3: {"20250923"}})
        counts = {}
        for row in log["rows"]:
            counts[row[6]] = counts.get(row[6], 0) + 1
        self.assertEqual(counts, {"inserted": 7, "deleted": 2, "attributes": 2, "geometry": 31})

    def test_log_follows_the_chart(self):
        # Converted in steps the log is the same as at once; a new edition
        # starts it again; a withdrawal takes it with the chart.
        whole = os.path.join(self.dir, "whole.sqlite")
        convert(whole, [os.path.join(NOAA_DIR, CELL + ".000")])
        want = sorted(map(tuple, (r[:8] for r in self.read_log(whole)["rows"])), key=repr)
        db = os.path.join(self.dir, "steps.sqlite")
        for k, numbers in enumerate(([0], [0, 1], [0, 1, 2], [0, 1, 2, 3])):
            convert(db, [folder_with(self.dir, "step%d" % k, numbers)])
        got = self.read_log(db)
        self.assertEqual(sorted(map(tuple, (r[:8] for r in got["rows"])), key=repr), want)
        self.assertEqual(got["check"], 1)

        # A new edition with its update 1: update 1 of the old edition is
        # logged, but the log is the new edition's alone, as fresh.
        folder = os.path.join(self.dir, "edition32")
        os.mkdir(folder)
        for n in (0, 1):
            name = "%s.%03d" % (CELL, n)
            with open(os.path.join(NOAA_DIR, name), "rb") as f:
                data = f.read()
            key = name.encode() + b"\x1f31\x1f"
            self.assertIn(key, data)
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data.replace(key, name.encode() + b"\x1f32\x1f", 1))
        edition = os.path.join(folder, CELL + ".000")
        [r] = convert(db, [edition])
        self.assertEqual((r["outcome"], r["edition"], r["update"]), ("replaced", 32, 1))
        fresh = os.path.join(self.dir, "edition32.sqlite")
        convert(fresh, [edition])
        want = sorted(map(tuple, (r[:8] for r in self.read_log(fresh)["rows"])), key=repr)
        self.assertTrue(want and all(r[1:3] == (32, 1) for r in want), want[:2])
        got = self.read_log(db)
        self.assertEqual(sorted(map(tuple, (r[:8] for r in got["rows"])), key=repr), want)
        self.assertEqual(got["check"], 1)

        base = folder_with(self.dir, "gone", [0, 1])
        with open(os.path.join(self.dir, "gone", CELL + ".002"), "wb") as f:
            f.write(cancellation(CELL + ".002"))
        [r] = convert(db, [base])
        self.assertEqual(r["outcome"], "cancelled")
        self.assertEqual(self.read_log(db)["rows"], [])


if __name__ == "__main__":
    unittest.main()
