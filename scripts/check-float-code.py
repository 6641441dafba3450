#!/usr/bin/env python3
"""Checks that the project's own 32-bit code does its floating-point arithmetic in SSE2, as the
x64 build does, and not on the x87 stack, whose extended precision can round a float rule (the
window's size, a percentage) to another integer.

   check-float-code.py OBJDUMP LIBRARY_OR_OBJECT...

Loads, stores, exchanges and comparisons on the x87 stack are exact and stay allowed: the i386
calling convention returns floating-point values in st(0), and SSE2 has no conversion from or
to 64-bit integers on i386, so the compiler converts those with fild and fistp. The one x87
addition it adds there, of the constant 2^64 to an unsigned value loaded as signed, is exact
and allowed too."""
import re
import subprocess
import sys

ARITHMETIC = re.compile(r"^f(i?(add|sub|subr|mul|div|divr)p?|sqrt|prem1?|rndint|scale)$")
TWO_TO_THE_64_AS_FLOAT = bytes.fromhex("0000805f")


def objdump(tool, args, files):
    return subprocess.run([tool, *args, *files], check=True, capture_output=True, text=True).stdout


def objects(output):
    """Yields (object name, its lines) for each object of objdump's output."""
    name, lines, archive = None, [], ""
    for line in output.splitlines():
        if line.startswith("In archive "):
            archive = line[len("In archive "):-1] + ":"
        elif re.match(r"^\S.*:\s+file format ", line):
            if name:
                yield name, lines
            name, lines = archive + line.split(":")[0], []
        elif name:
            lines.append(line)
    if name:
        yield name, lines


def read_only_data(tool, files):
    contents = {}
    for name, lines in objects(objdump(tool, ["-s", "-j", ".rdata"], files)):
        data = bytearray()
        for line in lines:
            match = re.match(r"^ ([0-9a-f]{4,}) ((?:[0-9a-f]{2,8} ?){1,4})", line)
            if match:
                data += bytes.fromhex(match.group(2).replace(" ", ""))
        contents[name] = bytes(data)
    return contents


def adds_two_to_the_64(operands, relocation, rdata):
    match = re.fullmatch(r"DWORD PTR ds:0x([0-9a-f]+)", operands)
    if not match or not re.search(r"\bdir32\s+\.rdata$", relocation):
        return False
    offset = int(match.group(1), 16)
    return rdata[offset:offset + 4] == TWO_TO_THE_64_AS_FLOAT


def main():
    tool, files = sys.argv[1], sys.argv[2:]
    rdata = read_only_data(tool, files)
    disassembly = objdump(tool, ["-d", "-r", "-C", "-M", "intel", "--no-show-raw-insn"], files)
    found = []
    for name, lines in objects(disassembly):
        symbol = ""
        for i, line in enumerate(lines):
            if re.match(r"^[0-9a-f]+ <.*>:$", line):
                symbol = line[line.index("<") + 1:-2]
                continue
            instruction = re.match(r"^ *[0-9a-f]+:\t(.*)$", line)
            if not instruction:
                continue
            mnemonic, _, operands = instruction.group(1).strip().partition(" ")
            if not ARITHMETIC.match(mnemonic):
                continue
            relocation = lines[i + 1].strip() if i + 1 < len(lines) else ""
            if mnemonic == "fadd" and adds_two_to_the_64(operands.strip(), relocation, rdata.get(name, b"")):
                continue
            found.append(f"{name}: {symbol}: {instruction.group(1).strip()}")
    if found:
        print("check-float-code: x87 arithmetic in the project's code:")
        print("\n".join(found[:20]))
        return 1
    print(f"check-float-code: no x87 arithmetic in {len(files)} libraries")
    return 0


if __name__ == "__main__":
    sys.exit(main())
