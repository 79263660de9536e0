#!/usr/bin/env python3
"""Makes the external-object interface from its three name lists.

interfaces/kivapi/ holds the only lists of the interface's names:

  bound.txt          "<group> <name> <state>", one line per binding in
                     binding order (a name bound twice stands twice); the
                     state is "bound" while a Kiv library defines the name
                     with C linkage and "pending" while none does yet
  exported-only.txt  names the executable exports without binding them
  unexported.txt     bound names the executable does not export

From them this script writes:

  kivapi_bindtable.cpp    the binding table of the executable: the address
                          of each bound name in binding order (pending names
                          left out); it includes no header and declares each
                          name with C linkage, so no signature can clash
  kivapi_trampolines.s    the interface library's entry points: a tail jump
                          through one pointer per distinct name, which starts
                          at a stub reporting the name unavailable
  kivapi_setters.c        the library's "fset_" setters and its name table
  kiv.exports             the executable's dynamic list: every exported name
                          and the C++ helpers of the kiv namespace
  kiv.version             the same names as a version script that keeps every
                          other C name of the executable local, even one a
                          system library also defines (which the linker
                          would otherwise export for interposition)
  kiv_extern.ld           the same names as linker EXTERN requests, so that
                          each one Kiv defines is linked in and exported
  kivapi_recorder.c       a stand-in library for the tests that records
                          every "abi_set" and setter call

Usage:
  gen_kivapi.py generate LISTS OUTDIR ARCH
  gen_kivapi.py check LISTS NM LIBRARY...   exit 1 when a state is wrong
  gen_kivapi.py --self-test
"""
import os
import re
import subprocess
import sys
import tempfile

# The interface's fixed size: bindings, distinct bound names, names exported
# without binding, bound names not exported, and all exported names.
BINDINGS = 1940
DISTINCT = 1934
EXPORTED_ONLY = 285
UNEXPORTED = 41
EXPORTED = 2178
GROUPS = 32
# The longest bound name; the binding's setter-name buffer is sized from it.
NAME_MAX = 48
NAME = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
STATES = ("bound", "pending")
# The C++ helpers externals may call (the kiv namespace's functions and
# their const members), exported beside the C names.
CXX_PATTERNS = ("_ZN3kiv*", "_ZNK3kiv*")
# Names the script writes itself into the library; a bound name equal to
# one of them would collide.
LIBRARY_OWN = {"abi_set"}


class ListError(Exception):
    pass


def read_lines(path):
    """(line number, text) of each line that is neither blank nor a comment."""
    with open(path, encoding="ascii") as f:
        for number, line in enumerate(f, 1):
            text = line.split("#", 1)[0].strip()
            if text:
                yield number, text


def parse_bound(path):
    bindings = []
    last_group = 0
    for number, text in read_lines(path):
        fields = text.split()
        where = "%s:%d" % (path, number)
        if len(fields) != 3:
            raise ListError("%s: expected \"<group> <name> <state>\"" % where)
        group, name, state = fields
        if not group.isdigit() or not 1 <= int(group) <= GROUPS:
            raise ListError("%s: group %s is not 1 to %d" % (where, group, GROUPS))
        group = int(group)
        if group < last_group or group > last_group + 1:
            raise ListError("%s: group %d out of order after group %d" % (where, group, last_group))
        last_group = group
        if not NAME.match(name) or len(name) > NAME_MAX:
            raise ListError("%s: %r is not a C name of at most %d characters" % (where, name, NAME_MAX))
        if name.startswith("fset_") or name in LIBRARY_OWN:
            raise ListError("%s: %s would collide with the library's own names" % (where, name))
        if state not in STATES:
            raise ListError("%s: state %r is neither bound nor pending" % (where, state))
        bindings.append((group, name, state))
    if last_group != GROUPS:
        raise ListError("%s: %d groups instead of %d" % (path, last_group, GROUPS))
    return bindings


def parse_names(path):
    names = []
    for number, text in read_lines(path):
        if not NAME.match(text):
            raise ListError("%s:%d: %r is not a C name" % (path, number, text))
        names.append(text)
    if len(set(names)) != len(names):
        raise ListError("%s: a name stands twice" % path)
    return names


class Lists:
    def __init__(self, folder):
        self.bindings = parse_bound(os.path.join(folder, "bound.txt"))
        self.exported_only = parse_names(os.path.join(folder, "exported-only.txt"))
        self.unexported = parse_names(os.path.join(folder, "unexported.txt"))
        state = {}
        self.distinct = []
        for _, name, st in self.bindings:
            if name in state:
                if state[name] != st:
                    raise ListError("%s stands twice with different states" % name)
                continue
            state[name] = st
            self.distinct.append(name)
        self.state = state
        counts = [("bindings", len(self.bindings), BINDINGS),
                  ("distinct bound names", len(self.distinct), DISTINCT),
                  ("exported-only names", len(self.exported_only), EXPORTED_ONLY),
                  ("unexported names", len(self.unexported), UNEXPORTED)]
        for what, have, want in counts:
            if have != want:
                raise ListError("%d %s instead of %d" % (have, what, want))
        stray = [n for n in self.unexported if n not in state]
        if stray:
            raise ListError("unexported names that are not bound: %s" % ", ".join(stray))
        both = [n for n in self.exported_only if n in state]
        if both:
            raise ListError("exported-only names that are bound: %s" % ", ".join(both))
        hidden = set(self.unexported)
        self.exported = [n for n in self.distinct if n not in hidden] + self.exported_only
        if len(self.exported) != EXPORTED:
            raise ListError("%d exported names instead of %d" % (len(self.exported), EXPORTED))


HEADER = "Generated by tools/gen_kivapi.py from interfaces/kivapi: do not edit."


def write(path, text):
    """Writes only when the text changed, so that nothing rebuilds for a
    list edit that changes no output."""
    try:
        with open(path, encoding="ascii") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="ascii") as f:
        f.write(text)
    os.replace(tmp, path)


def bindtable(lists):
    bound = [name for _, name, st in lists.bindings if st == "bound"]
    out = ["// " + HEADER,
           "// The executable's side of the binding: the address of each bound",
           "// name in binding order. Addresses only: nothing here calls them.",
           ""]
    out += ['extern "C" void %s();' % name for name in sorted(set(bound))]
    out += ["",
            'extern "C" const long kivapi_bindtable_count = %d;' % len(bound),
            'extern "C" const char *const kivapi_bindtable_names[] = {']
    out += ['    "%s",' % name for name in bound]
    out += ["};",
            'extern "C" void (*const kivapi_bindtable_functions[])() = {']
    out += ["    %s," % name for name in bound]
    out += ["};", ""]
    return "\n".join(out)


# Per architecture: the entry point (a tail jump through the name's slot,
# which leaves every argument register and the stack as the caller made
# them), the stub that loads the name's index, the shared stub tail (the
# report, then 0 in the integer and floating-point result registers), the
# pointer directive and the symbol-type syntax.
ARCHES = {
    "x86_64": {
        "entry": "    jmp *kivapi_targets+{offset}(%rip)",
        "stub": "    movl ${index}, %edi\n    jmp kivapi_stub_common",
        "common": ("    subq $8, %rsp\n"          # the call needs a 16-byte aligned stack
                   "    call kivapi_unavailable\n"
                   "    addq $8, %rsp\n"
                   "    xorl %eax, %eax\n"
                   "    xorl %edx, %edx\n"
                   "    pxor %xmm0, %xmm0\n"
                   "    pxor %xmm1, %xmm1\n"
                   "    ret"),
        "align": "    .p2align 4",
        "type": "@function",
        "note": '    .section .note.GNU-stack,"",@progbits',
    },
    "aarch64": {
        # x16 is the intra-procedure-call scratch register: free to clobber
        # between a call and its callee.
        "entry": ("    adrp x16, kivapi_targets+{offset}\n"
                  "    ldr x16, [x16, #:lo12:kivapi_targets+{offset}]\n"
                  "    br x16"),
        "stub": "    mov w0, #{index}\n    b kivapi_stub_common",
        "common": ("    stp x29, x30, [sp, #-16]!\n"
                   "    mov x29, sp\n"
                   "    bl kivapi_unavailable\n"
                   "    ldp x29, x30, [sp], #16\n"
                   "    mov x0, #0\n"
                   "    mov x1, #0\n"
                   "    movi d0, #0\n"
                   "    movi d1, #0\n"
                   "    ret"),
        "align": "    .p2align 2",
        "type": "%function",
        "note": '    .section .note.GNU-stack,"",%progbits',
    },
}
ARCH_ALIASES = {"x86_64": "x86_64", "amd64": "x86_64", "aarch64": "aarch64", "arm64": "aarch64"}


def arch_of(name):
    arch = ARCH_ALIASES.get(name.lower())
    if not arch:
        raise ListError("no trampolines for the architecture %r (known: %s)"
                        % (name, ", ".join(sorted(ARCH_ALIASES))))
    return ARCHES[arch]


def trampolines(lists, arch):
    a = arch_of(arch)
    out = ["/* " + HEADER + " */",
           "/* The interface library's entry points: each jumps through its",
           "   name's slot, which its setter fills and which starts at the name's",
           "   stub. */",
           "    .text"]
    for index, name in enumerate(lists.distinct):
        out += [a["align"],
                "    .globl %s" % name,
                "    .type %s, %s" % (name, a["type"]),
                "%s:" % name,
                a["entry"].format(offset=8 * index),
                "    .size %s, .-%s" % (name, name)]
    for index, name in enumerate(lists.distinct):
        out += [a["align"],
                "kivapi_stub_%d:" % index,
                a["stub"].format(index=index)]
    out += [a["align"],
            "kivapi_stub_common:",
            a["common"]]
    for table, section in (("kivapi_targets", ".data"), ("kivapi_stubs", ".data.rel.ro")):
        out += ["    .section %s" % section,
                "    .p2align 3",
                "    .globl %s" % table,
                "    .hidden %s" % table,
                "%s:" % table]
        out += ["    .quad kivapi_stub_%d" % i for i in range(len(lists.distinct))]
    out += [a["note"], ""]
    return "\n".join(out)


def setters(lists):
    error_index = lists.distinct.index("error")
    out = ["/* " + HEADER + " */",
           "/* The interface library's setters and its table of names. */",
           '#include "kivapi_runtime.h"',
           "",
           "const int kivapi_count = %d;" % len(lists.distinct),
           "const int kivapi_error_index = %d;" % error_index,
           "const char *const kivapi_names[] = {"]
    out += ['    "%s",' % name for name in lists.distinct]
    out.append("};")
    out.append("")
    for index, name in enumerate(lists.distinct):
        out.append("KIVAPI_EXPORT void fset_%s(void *f) { kivapi_set(%d, f); }" % (name, index))
    out.append("")
    return "\n".join(out)


def exports(lists):
    out = ["/* " + HEADER,
           "   The names the executable gives the code it loads: the exported",
           "   names of the external-object interface and the C++ helpers of the",
           "   kiv namespace. */",
           "{"]
    out += ["  %s;" % name for name in lists.exported]
    out += ["  %s;" % pattern for pattern in CXX_PATTERNS]
    out += ["};", ""]
    return "\n".join(out)


def version_script(lists):
    # Only C names are made local: the C++ library's names the executable
    # shares with libstdc++ (template statics among them) keep their
    # interposition. "_IO_stdin_used" is the C library's, read from the
    # executable.
    out = ["/* " + HEADER,
           "   Every C name of the executable outside the export list is local. */",
           "{",
           "global:",
           "  _IO_stdin_used;"]
    out += ["  %s;" % name for name in lists.exported]
    out += ["local:",
            "  [!_]*;",
            "  _[!Z]*;",
            "};",
            ""]
    return "\n".join(out)


def extern_script(lists):
    out = ["/* " + HEADER,
           "   Asks the linker for every exported name, so that each one a Kiv",
           "   library defines is in the executable even when nothing in it calls",
           "   the name. A name no library defines yet asks for nothing. */"]
    for i in range(0, len(lists.exported), 8):
        out.append("EXTERN(%s)" % " ".join(lists.exported[i:i + 8]))
    out.append("")
    return "\n".join(out)


def recorder(lists):
    out = ["/* " + HEADER + " */",
           "/* A stand-in interface library for the tests: records \"abi_set\" and",
           "   every setter call, in order, for kivrec_calls to read back. */",
           "#include <stddef.h>",
           "",
           "#define KIVREC_MAX 8192",
           "struct kivrec_call { const char *name; void *value; };",
           "static struct kivrec_call s_calls[KIVREC_MAX];",
           "static long s_count;",
           "",
           "static void kivrec_add(const char *name, void *value)",
           "{",
           "    if (s_count < KIVREC_MAX) {",
           "        s_calls[s_count].name = name;",
           "        s_calls[s_count].value = value;",
           "    }",
           "    s_count++;",
           "}",
           "",
           "long kivrec_calls(const char ***names, void ***values)",
           "{",
           "    static const char *n[KIVREC_MAX];",
           "    static void *v[KIVREC_MAX];",
           "    long i;",
           "    for (i = 0; i < s_count && i < KIVREC_MAX; i++) {",
           "        n[i] = s_calls[i].name;",
           "        v[i] = s_calls[i].value;",
           "    }",
           "    *names = n;",
           "    *values = v;",
           "    return s_count;",
           "}",
           "",
           "void abi_set(long version) { kivrec_add(\"abi_set\", (void *)version); }",
           ""]
    for name in lists.distinct:
        out.append('void fset_%s(void *f) { kivrec_add("%s", f); }' % (name, name))
    out.append("")
    return "\n".join(out)


def generate(folder, outdir, arch):
    lists = Lists(folder)
    arch_of(arch)
    os.makedirs(outdir, exist_ok=True)
    outputs = {"kivapi_bindtable.cpp": bindtable(lists),
               "kivapi_trampolines.s": trampolines(lists, arch),
               "kivapi_setters.c": setters(lists),
               "kiv.exports": exports(lists),
               "kiv.version": version_script(lists),
               "kiv_extern.ld": extern_script(lists),
               "kivapi_recorder.c": recorder(lists)}
    for name, text in outputs.items():
        write(os.path.join(outdir, name), text)


def defined_names(nm, libraries):
    """The global functions and the global data the libraries define."""
    functions, data = set(), set()
    out = subprocess.run([nm, "--defined-only", "-g"] + list(libraries), check=True,
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        fields = line.split()
        if len(fields) != 3:
            continue
        kind, name = fields[1], fields[2]
        if kind in "TWi":
            functions.add(name)
        elif kind in "BDRGSCV":
            data.add(name)
    return functions, data


def faults(lists, functions, data):
    """What no longer holds of the states: one text per name."""
    found = []
    for name in lists.distinct:
        st = lists.state[name]
        if name in data:
            found.append("%s: a Kiv library defines it as data, not as a function" % name)
        elif st == "bound" and name not in functions:
            found.append("%s: marked bound, but no Kiv library defines it with C linkage" % name)
        elif st == "pending" and name in functions:
            found.append("%s: marked pending, but a Kiv library defines it now: mark it bound" % name)
    return found


def check(folder, nm, libraries):
    lists = Lists(folder)
    functions, data = defined_names(nm, libraries)
    found = faults(lists, functions, data)
    for text in found:
        print(text)
    pending = sum(1 for n in lists.distinct if lists.state[n] == "pending")
    print("%d of %d bound names pending" % (pending, DISTINCT))
    return 1 if found else 0


def self_test():
    """The checker's own cases: well-formed lists pass, and each kind of
    fault is caught."""
    failures = []

    def lists_in(folder, bound, only, hidden):
        for name, lines in (("bound.txt", bound), ("exported-only.txt", only),
                            ("unexported.txt", hidden)):
            with open(os.path.join(folder, name), "w", encoding="ascii") as f:
                f.write("\n".join(lines) + "\n")

    def good():
        bound = []
        for i in range(BINDINGS - 6):
            group = 1 + i * GROUPS // (BINDINGS - 6)
            bound.append("%d f%d %s" % (group, i, "pending" if i % 7 == 0 else "bound"))
        bound += ["32 f%d bound" % i for i in range(1, 7)]   # six names bound twice
        bound[100] = bound[100].split()[0] + " error bound"
        only = ["x%d" % i for i in range(EXPORTED_ONLY)]
        hidden = ["f%d" % i for i in range(8, 8 + UNEXPORTED)]
        return bound, only, hidden

    with tempfile.TemporaryDirectory() as folder:
        bound, only, hidden = good()
        lists_in(folder, bound, only, hidden)
        try:
            lists = Lists(folder)
        except ListError as e:
            failures.append("well-formed lists refused: %s" % e)
            lists = None
        if lists:
            functions = {n for n in lists.distinct if lists.state[n] == "bound"}
            if faults(lists, functions, set()):
                failures.append("consistent states reported")
            pending = next(n for n in lists.distinct if lists.state[n] == "pending")
            if not faults(lists, functions | {pending}, set()):
                failures.append("a defined pending name passed")
            some = next(iter(functions))
            if not faults(lists, functions - {some}, set()):
                failures.append("an undefined bound name passed")
            if not faults(lists, functions, {some}):
                failures.append("a bound name defined as data passed")
            for arch in ("x86_64", "aarch64"):
                if "kivapi_stub_common" not in trampolines(lists, arch):
                    failures.append("no trampolines for %s" % arch)
            try:
                trampolines(lists, "mips")
                failures.append("an unknown architecture was accepted")
            except ListError:
                pass

        def replaced(text):
            # The line of a name bound once, so that only the fault differs.
            return bound[:200] + [bound[200].split()[0] + " " + text] + bound[201:]

        broken = {
            "a binding missing": (bound[:-1], only, hidden),
            "groups out of order": ([bound[-1]] + bound[:-1], only, hidden),
            "an unknown state": (replaced("f200 done"), only, hidden),
            "a name too long": (replaced("n" * (NAME_MAX + 1) + " bound"), only, hidden),
            "a setter's name": (replaced("fset_x bound"), only, hidden),
            "a name twice with two states": (bound[:-1] + ["32 f7 bound"], only, hidden),
            "a bound exported-only name": (bound, only[:-1] + ["f20"], hidden),
            "an unexported name not bound": (bound, only, hidden[:-1] + ["nowhere"]),
            "a name listed twice": (bound, only[:-1] + [only[0]], hidden),
        }
        for what, (b, o, h) in broken.items():
            lists_in(folder, b, o, h)
            try:
                Lists(folder)
                failures.append("accepted: %s" % what)
            except ListError:
                pass
    for text in failures:
        print("self-test:", text)
    return 1 if failures else 0


def main(argv):
    try:
        if argv[1:2] == ["--self-test"]:
            return self_test()
        if len(argv) == 5 and argv[1] == "generate":
            generate(argv[2], argv[3], argv[4])
            return 0
        if len(argv) >= 5 and argv[1] == "check":
            return check(argv[2], argv[3], argv[4:])
    except ListError as e:
        print("gen_kivapi.py: %s" % e, file=sys.stderr)
        return 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
