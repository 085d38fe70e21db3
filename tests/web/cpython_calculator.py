#!/usr/bin/env python3
"""The calculator's rules over CPython's own arithmetic, as an independent reference.

The tree comes from ast, the values from Python's operators and math functions, the
text from format(",.12g"). Used two ways:
  cpython_calculator.py < INPUT      first line "expressions" or "messages", then one
                                     per line; prints each result, "-" for none
  cpython_calculator.py fixture SEED COUNT
                                     prints COUNT generated "expression<TAB>result"
                                     lines (the fixture both builds check against)
"""

import ast, math, operator, re, sys
sys.setrecursionlimit(10000)
OPS = {ast.Add: operator.add, ast.Sub: operator.sub, ast.Mult: operator.mul, ast.Div: operator.truediv,
       ast.FloorDiv: operator.floordiv, ast.Mod: operator.mod, ast.Pow: operator.pow}
UNARY = {ast.USub: operator.neg, ast.UAdd: operator.pos}
def ln(x, base=None):
    return math.log(x) if base is None else math.log(x, base)
FUNCS = {"sqrt": math.sqrt, "racine": math.sqrt, "sin": math.sin, "cos": math.cos, "tan": math.tan,
         "log": math.log10, "ln": ln, "abs": abs, "round": round}
NAMES = {"pi": math.pi, "e": math.e}
class Reject(Exception):
    pass
def real(v):
    if type(v) not in (int, float) or (type(v) is float and not math.isfinite(v)):
        raise Reject()
    return v
def ev(node, depth=0):
    if depth > 20:
        raise Reject()
    if isinstance(node, ast.Constant) and type(node.value) in (int, float):
        return real(node.value)
    if isinstance(node, ast.UnaryOp) and type(node.op) in UNARY:
        return UNARY[type(node.op)](ev(node.operand, depth + 1))
    if isinstance(node, ast.BinOp) and type(node.op) in OPS:
        left, right = ev(node.left, depth + 1), ev(node.right, depth + 1)
        if isinstance(node.op, ast.Pow) and abs(right) > 1000:
            raise Reject()
        v = real(OPS[type(node.op)](left, right))
        if abs(v) > 10 ** 100:
            raise Reject()
        return v
    if (isinstance(node, ast.Call) and isinstance(node.func, ast.Name) and node.func.id in FUNCS
            and len(node.args) <= 2 and not node.keywords):
        return real(FUNCS[node.func.id](*[ev(a, depth + 1) for a in node.args]))
    if isinstance(node, ast.Name) and node.id in NAMES:
        return NAMES[node.id]
    raise Reject()
def show(v):
    try:
        return format(v, ",.12g").replace(",", " ").replace(".", ",")
    except OverflowError:
        return None
def value_of(expr):
    try:
        return show(ev(ast.parse(expr, mode="eval").body))
    except (SyntaxError, ValueError, ZeroDivisionError, OverflowError, TypeError, Reject, RecursionError,
            MemoryError):
        return None
CANDIDATE = re.compile(r"(?:sqrt|racine|sin|cos|tan|log|ln|abs|round)?\s*\(?[-+]?\d[\d\s.()+*/%*-]*")
def calculate(text):
    t = text.lower().replace("×", "*").replace("÷", "/").replace("^", "**").replace(",", ".")
    t = re.sub(r"\bfois\b", "*", t)
    t = re.sub(r"\bdivis[eé] par\b", "/", t)
    found = [c.strip() for c in CANDIDATE.findall(t)]
    if not found:
        return None
    expr = max(found, key=len)
    if not re.search(r"\d", expr):
        return None
    expr = re.sub(r"\s+", "", expr).rstrip("?.!")
    if not any(op in expr for op in "+-*/%") and not expr.startswith(tuple(FUNCS)):
        return None
    v = value_of(expr)
    return None if v is None else "Le résultat est **" + v + "**."

def generate(rng, depth):
    if depth <= 0 or rng.random() < 0.25:
        return rng.choice([
            lambda: str(rng.randrange(13)),
            lambda: str(rng.randrange(1, 10)) + "".join(rng.choice("0123456789") for _ in range(rng.randrange(40))),
            lambda: "%d.%d" % (rng.randrange(1, 1000), rng.randrange(1000)),
            lambda: ".%d" % rng.randrange(1, 100),
            lambda: "%d." % rng.randrange(100),
            lambda: rng.choice(["pi", "e"]),
            lambda: "0." + "0" * rng.randrange(6) + str(rng.randrange(1, 10)),
        ])()
    kind = rng.randrange(9)
    if kind < 5:
        op = rng.choice(["+", "-", "*", "/", "//", "%"])
        s = generate(rng, depth - 1) + op + generate(rng, depth - 1)
        return "(" + s + ")" if rng.random() < 0.6 else s
    if kind == 5:
        exponent = rng.choice([str(rng.randrange(40)), "-" + str(rng.randrange(12)), "0." + str(rng.randrange(10)),
                               "(" + generate(rng, depth - 2) + ")"])
        return "(" + generate(rng, depth - 1) + ")**" + exponent
    if kind == 6:
        return rng.choice("-+") + generate(rng, depth - 1)
    name = rng.choice(["sqrt", "racine", "sin", "cos", "tan", "log", "ln", "abs", "round"])
    args = generate(rng, depth - 1)
    if name == "round" and rng.random() < 0.6:
        args += "," + str(rng.randrange(-6, 8))
    elif name == "ln" and rng.random() < 0.5:
        args += "," + generate(rng, depth - 2)
    return name + "(" + args + ")"

if len(sys.argv) == 4 and sys.argv[1] == "fixture":
    import random
    rng = random.Random(int(sys.argv[2]))
    for i in range(int(sys.argv[3])):
        expr = generate(rng, 1 + i % 5)
        r = value_of(expr)
        print(expr + "\t" + ("-" if r is None else r))
else:
    mode = sys.stdin.readline().strip()
    for line in sys.stdin.read().split("\n")[:-1]:
        r = value_of(line) if mode == "expressions" else calculate(line)
        print("-" if r is None else r)
