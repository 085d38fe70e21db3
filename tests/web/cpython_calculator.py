#!/usr/bin/env python3
"""The calculator's rules over CPython's own arithmetic, as an independent reference.

The tree comes from ast, the values from Python's operators (with sin, cos, tan, the
logarithms and float powers correctly rounded through the decimal module), the text
from format(",.12g"). Used two ways:
  cpython_calculator.py < INPUT      first line "expressions" or "messages", then one
                                     per line; prints each result, "-" for none
  cpython_calculator.py fixture SEED COUNT
                                     prints COUNT generated "expression<TAB>result"
                                     lines (the fixture both builds check against)
"""

import ast, math, operator, re, sys
sys.setrecursionlimit(10000)

# The elementary functions correctly rounded, through the decimal module at high
# precision: libm's are not always (glibc's pow is off by 0.501 ulp now and then), and
# the calculator rounds them correctly on every platform.
from decimal import Decimal, localcontext, ROUND_FLOOR
from fractions import Fraction
PREC = 420  # doubles reach 1e308: the reduction modulo pi/2 needs that many digits and more
_pi = None
def pi_decimal():
    global _pi
    if _pi is None:
        with localcontext() as c:
            c.prec = PREC + 10
            def arctan_inv(n):
                x = Decimal(1) / n
                total, term, k, n2 = x, x, 1, n * n
                while True:
                    term = -term / n2
                    add = term / (2 * k + 1)
                    if total + add == total:
                        return total
                    total += add
                    k += 1
            _pi = 16 * arctan_inv(5) - 4 * arctan_inv(239)
    return _pi
def sin_cos_reduced(r):
    # Taylor series of sin and cos for 0 <= r < pi/2, at the context's precision.
    s, c = Decimal(0), Decimal(0)
    term, k = r, 1
    while term != 0 and abs(term) > Decimal(10) ** -(PREC + 5):
        s += term
        term = -term * r * r / ((k + 1) * (k + 2))
        k += 2
    term, k = Decimal(1), 0
    while term != 0 and abs(term) > Decimal(10) ** -(PREC + 5):
        c += term
        term = -term * r * r / ((k + 1) * (k + 2))
        k += 2
    return s, c
def sin_cos(x):
    with localcontext() as ctx:
        ctx.prec = PREC
        half_pi = pi_decimal() / 2
        X = abs(Decimal(x))
        k = (X / half_pi).to_integral_value(rounding=ROUND_FLOOR)
        r = X - k * half_pi
        s, c = sin_cos_reduced(r)
        q = int(k % 4)
        s, c = [(s, c), (c, -s), (-s, -c), (-c, s)][q]
        if x < 0:
            s = -s
        return s, c
def cr_sin(x):
    x = float(x)
    return x if x == 0 else float(sin_cos(x)[0])
def cr_cos(x):
    return float(sin_cos(float(x))[1])
def cr_tan(x):
    x = float(x)
    if x == 0:
        return x
    s, c = sin_cos(x)
    with localcontext() as ctx:
        ctx.prec = PREC
        return float(s / c)
def cr_log_of(x, method):
    if type(x) is float and not math.isfinite(x):
        raise ValueError
    if x <= 0:
        raise ValueError("math domain error")
    with localcontext() as ctx:
        ctx.prec = 80
        return float(getattr(Decimal(x), method)())
def cr_ln(x, base=None):
    return cr_log_of(x, "ln") if base is None else cr_log_of(x, "ln") / cr_log_of(base, "ln")
def cr_pow(a, b):
    if type(a) is int and type(b) is int and b >= 0:
        return a ** b
    v = a ** b  # Python's own special cases and exceptions (zero, complex, overflow)
    if type(v) is not float or v == 0 or not math.isfinite(v) or abs(float(a)) == 1 or b == 0:
        return v
    x, y = abs(float(a)), float(b)
    if y == int(y):
        exact = Fraction(x) ** int(y)
        try:
            r = float(exact)
        except OverflowError:
            raise
    else:
        with localcontext() as ctx:
            ctx.prec = 80
            r = float(Decimal(x) ** Decimal(y))
    return math.copysign(r, v)
OPS = {ast.Add: operator.add, ast.Sub: operator.sub, ast.Mult: operator.mul, ast.Div: operator.truediv,
       ast.FloorDiv: operator.floordiv, ast.Mod: operator.mod, ast.Pow: cr_pow}
UNARY = {ast.USub: operator.neg, ast.UAdd: operator.pos}
FUNCS = {"sqrt": math.sqrt, "racine": math.sqrt, "sin": cr_sin, "cos": cr_cos, "tan": cr_tan,
         "log": lambda x: cr_log_of(x, "log10"), "ln": cr_ln, "abs": abs, "round": round}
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
CANDIDATE = re.compile(r"(?<!\w)(?<!\w-)(?:sqrt|racine|sin|cos|tan|log|ln|abs|round)?\s*\(?[-+]?\d[\d\s.()+*/%*-]*")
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
