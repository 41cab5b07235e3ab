#!/usr/bin/env python3
# Writes the review-found damaged files of tests/fixtures/iso8211_regressions/
# (001-010). Fuzz finds are added there as the fuzzer wrote them.
import os
UT, FT = b'\x1f', b'\x1e'
out = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'fixtures', 'iso8211_regressions')

def directory(entries, lw, pw, tw=4):
    d = b''; area = b''
    for tag, data in entries:
        d += tag.ljust(tw)[:tw] + str(len(data)).zfill(lw).encode() + str(len(area)).zfill(pw).encode()
        area += data
    return d + FT, area

def ddr(defs, fcl=b'09', patch=None):
    entries = [(t, c + n + UT + a + UT + f + FT) for t, c, n, a, f in defs]
    lw = max(3, max(len(str(len(e[1]))) for e in entries))
    d, area = directory(entries, lw, 4)
    base = 24 + len(d)
    leader = str(base + len(area)).zfill(5).encode() + b'3LE1 ' + fcl + str(base).zfill(5).encode() + b' ! ' + str(lw).encode() + b'404'
    rec = bytearray(leader + d + area)
    for off, c in (patch or []):
        rec[off] = c
    return bytes(rec)

def record(fields, leader_id=b'D', length=None, base=None, patch=None, lw=3, pw=4):
    d, area = directory([(t, v + FT) for t, v in fields], lw, pw)
    b = 24 + len(d)
    L = b + len(area)
    leader = str(L if length is None else length).zfill(5).encode() + b' ' + leader_id + b'     ' + \
        str(b if base is None else base).zfill(5).encode() + b'   ' + str(lw).encode() + str(pw).encode() + b'04'
    rec = bytearray(leader + d + area)
    for off, c in (patch or []):
        rec[off] = c
    return bytes(rec)

ID = (b'0001', b'0500;&   ', b'ISO/IEC 8211 Record Identifier', b'', b'(b12)')
cases = {
 # Reused leader of a zero-length record without fields, field area base 0:
 # refilling its field area wrote 24 bytes before the record buffer.
 '001_reused_leader_negative_base.000': ddr([ID]) + record([], b'R', length=0, base=0) + FT * 64,
 # Repeating definition without subfields: the repetition walk never advanced.
 '002_repeating_without_subfields.000': ddr([ID, (b'NOSF', b'2600;&   ', b'x', b'*', b'()')]) +
     record([(b'0001', b'\x01\x00'), (b'NOSF', b'abcdefgh')]),
 # Repeating group of zero-width binary items: same endless walk.
 '003_zero_width_group.000': ddr([ID, (b'ZERO', b'2600;&   ', b'x', b'*A!B', b'(2b10)')]) +
     record([(b'0001', b'\x01\x00'), (b'ZERO', b'abcdefgh')]),
 # Negative fixed widths walked a field backwards.
 '004_negative_width.000': ddr([ID, (b'NEGW', b'1600;&   ', b'x', b'A!B', b'(A(-3),B(-8))')]) +
     record([(b'0001', b'\x01\x00'), (b'NEGW', b'abcdefgh')]),
 # Directory entry cut by the end of the record (tag width 9 in a 15-byte record).
 '005_entry_cut_by_record_end.000': ddr([ID]) + record([(b'0001', b'\x01\x00')], patch=[(23, ord('9'))]),
 # DDR field control length -1 put the descriptor texts before the descriptor.
 '006_negative_field_control_length.000': ddr([ID], fcl=b'-1') + record([(b'0001', b'\x01\x00')]),
 # Repeat counts expanding to gigabytes of format text.
 '007_huge_repeat_count.000': ddr([ID, (b'HUGE', b'1600;&   ', b'x', b'A', b'(999999999(999999999b11))')]) +
     record([(b'0001', b'\x01\x00'), (b'HUGE', b'a')]),
 # Bracket nesting deep enough to exhaust the stack when expanded recursively.
 '008_deep_brackets.000': ddr([ID, (b'DEEP', b'1600;&   ', b'x', b'A', b'(' * 30000 + b'A' + b')' * 30000)]) +
     record([(b'0001', b'\x01\x00'), (b'DEEP', b'a')]),
 # A float item read as an integer: infinity has no int value.
 '009_float_to_int.000': ddr([ID, (b'FLT4', b'1600;&   ', b'x', b'F', b'(b44)')]) +
     record([(b'0001', b'\x01\x00'), (b'FLT4', b'\x00\x00\x80\x7f')]),
 # Zero-length record whose directory claims a field of 999999999 bytes in a
 # short file: the field is read as far as the file goes, nothing large is
 # allocated up front.
 '010_field_longer_than_the_file.000': ddr([ID]) + record([(b'0001', b'\x01\x00')], length=0, lw=9)[:24] +
     b'0001' + b'999999999' + b'0000' + FT + b'x' * 16 + b'some field bytes' + FT,
}
for name, data in cases.items():
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)
    print(name, len(data))
