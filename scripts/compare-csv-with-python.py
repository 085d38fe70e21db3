#!/usr/bin/env python3
# Reads generated CSV files with CPython's csv.Sniffer (comma, semicolon, tab) and csv.reader,
# and with `tavrel-tool extract`, and counts the files whose passages differ.
#   /usr/bin/python3 scripts/compare-csv-with-python.py SEED TOOL COUNT
import csv, io, json, random, sys, subprocess
random.seed(int(sys.argv[1]))
tool = sys.argv[2]
alpha = ['a','b','é','1',' ',',',';','\t','"',"'",'\n','x y']
def field():
    f = ''.join(random.choice(alpha[:5]+[' ']) for _ in range(random.randint(0,5)))
    if random.random() < 0.3:
        f = '"' + f.replace('"','""') + random.choice(['', ',', ';', '\n', '""']) + '"'
    return f
mism = 0
for case in range(int(sys.argv[3])):
    sep = random.choice([',',';','\t','|'])
    nrows = random.randint(1,8)
    ncols = random.randint(1,4)
    lines = []
    for r in range(nrows):
        k = ncols if random.random() < 0.8 else random.randint(1,5)
        lines.append(sep.join(field() for _ in range(k)))
    text = random.choice(['\n','\r\n']).join(lines) + random.choice(['','\n'])
    try:
        d = csv.Sniffer().sniff(text[:8192], delimiters=",;\t")
    except csv.Error:
        d = csv.excel
    exp = []
    for n,row in enumerate(csv.reader(io.StringIO(text, newline=''), d), 1):
        j = " ; ".join(row)
        for i in range(0, len(j), 1800):
            exp.append({"location": f"ligne {n}", "text": j[i:i+1800]})
    open('c.csv','w',encoding='utf-8',newline='').write(text)
    out = subprocess.run([tool,'extract','c.csv'],capture_output=True,text=True)
    got = json.loads(out.stdout)["chunks"] if out.returncode == 0 else "refused"
    if not exp: exp = "refused"
    if got != exp:
        mism += 1
        if mism <= 3: print(repr(text), '\nPY', exp, '\nUS', got, '\n', d.delimiter, d.quotechar, d.doublequote, d.skipinitialspace)
print("mismatches", mism)
