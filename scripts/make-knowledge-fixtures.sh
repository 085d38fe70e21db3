#!/usr/bin/env bash
# Makes the documents of tests/knowledge/fixtures with real office programs:
# LibreOffice (headless) writes the .xlsx and .docx files from flat OpenDocument
# sources, Ghostscript the .pdf files from PostScript. The results are committed, so
# the tests themselves need neither program.
#   apt-get install -y --no-install-recommends libreoffice-calc libreoffice-writer ghostscript
set -euo pipefail
out=$(cd "$(dirname "$0")/../tests/knowledge/fixtures" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work  # LibreOffice keeps its profile there

ns='xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2"
 xmlns:table-ooo="http://openoffice.org/2009/table"'

s() { printf '<table:table-cell office:value-type="string"><text:p>%s</text:p></table:table-cell>' "$1"; }
n() { printf '<table:table-cell office:value-type="float" office:value="%s"/>' "$1"; }
z() { printf '<table:table-cell table:style-name="zeros" office:value-type="float" office:value="%s"/>' "$1"; }
f() { printf '<table:table-cell table:formula="%s"/>' "$1"; }
e() { printf '<table:table-cell/>'; }
row() { printf '<table:table-row>%s</table:table-row>\n' "$*"; }

# The inventory: a title, a header with the product column and three suppliers,
# shelves, sub-categories, a separator, products whose supplier cells hold codes, X,
# ?, n/a, #N/A (a formula) and a retailer note, a Total row, a date and a boolean.
{
  echo "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
  echo "<office:document $ns office:version=\"1.3\" office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\">"
  cat <<'XML'
<office:automatic-styles>
 <number:number-style style:name="N-zeros"><number:number number:decimal-places="0" number:min-decimal-places="0" number:min-integer-digits="5"/></number:number-style>
 <number:date-style style:name="N-date"><number:year number:style="long"/><number:text>-</number:text><number:month number:style="long"/><number:text>-</number:text><number:day number:style="long"/><number:text> </number:text><number:hours number:style="long"/><number:text>:</number:text><number:minutes number:style="long"/></number:date-style>
 <number:boolean-style style:name="N-bool"><number:boolean/></number:boolean-style>
 <style:style style:name="zeros" style:family="table-cell" style:data-style-name="N-zeros"/>
 <style:style style:name="date" style:family="table-cell" style:data-style-name="N-date"/>
 <style:style style:name="bool" style:family="table-cell" style:data-style-name="N-bool"/>
</office:automatic-styles>
<office:body><office:spreadsheet>
XML
  echo '<table:table table:name="Disjoncteurs">'
  row "$(s 'Inventaire électrique 2024')"
  row "$(e)"
  row "$(s Description)$(s 'N° produit')$(s Stock)$(s Min)$(s Max)$(s 'Code Tradelco')$(s 'Guillevin (code)')$(s Westburne)"
  row "$(s 'Étagère A')"
  row "$(s SIEMENS)"
  row "$(s 'Disjoncteur 15 A')$(z 42)$(n 12)$(n 2)$(n 20)$(s XB-100)$(s X)$(s n/a)"
  row "$(s 'Disjoncteur 20 A')$(z 43)$(n 5)$(n 1)$(n 10)$(s XB-1000)$(f 'of:=NA()')$(s 'Canac 12345')"
  row "$(s -----------)"
  row "$(s 'Tablette 3')"
  row "$(s Borniers)"
  row "$(s 'Bornier 6 mm²')$(s BR-6)$(n 100)$(n 10)$(n 200)$(s '?')$(s GV-6)$(e)"
  row "$(s TOTAL)$(e)$(f 'of:=SUM([.C6:.C11])')"
  row "$(s Reçu)$(e)$(printf '<table:table-cell table:style-name="date" office:value-type="date" office:date-value="2024-03-15T10:30:00"/>')$(n 0.25)$(n 1.5)$(printf '<table:table-cell table:style-name="bool" office:value-type="boolean" office:boolean-value="true"/>')"
  echo '</table:table>'
  echo '<table:table table:name="Notes">'
  row "$(s 'Commande à passer')$(e)$(n 12)"
  row "$(e)"
  row "$(f 'of:=1/0')$(s 'après une ligne vide')"
  echo '</table:table>'
  echo '</office:spreadsheet></office:body></office:document>'
} > "$work/inventaire.fods"

# A letter with an empty paragraph and a table of two rows.
{
  echo "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
  echo "<office:document $ns office:version=\"1.3\" office:mimetype=\"application/vnd.oasis.opendocument.text\">"
  cat <<'XML'
<office:body><office:text>
<text:p>Procédure de réception</text:p>
<text:p/>
<text:p>Vérifier le bon de livraison XB-100.</text:p>
<table:table table:name="Tableau1">
<table:table-column table:number-columns-repeated="3"/>
<table:table-row><table:table-cell><text:p>Code</text:p></table:table-cell><table:table-cell><text:p>Quantité</text:p></table:table-cell><table:table-cell><text:p>Étagère</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell><text:p>GV-6</text:p></table:table-cell><table:table-cell><text:p>4</text:p></table:table-cell><table:table-cell><text:p>A</text:p></table:table-cell></table:table-row>
</table:table>
<text:p>Signer le registre.</text:p>
</office:text></office:body></office:document>
XML
} > "$work/procedure.fodt"

(cd "$work" && soffice --headless --convert-to xlsx inventaire.fods >/dev/null 2>&1 &&
  soffice --headless --convert-to docx procedure.fodt >/dev/null 2>&1)
cp "$work/inventaire.xlsx" "$work/procedure.docx" "$out/"

# Three pages, the second one blank; then one page with nothing to read.
cat > "$work/pages.ps" <<'PS'
%!PS
/Helvetica findfont 14 scalefont setfont
72 700 moveto (Catalogue page one: XB-100 breaker) show showpage
showpage
72 700 moveto (Page three: GV-6 terminal block) show showpage
PS
printf '%%!PS\nnewpath 72 72 moveto 200 200 lineto stroke showpage\n' > "$work/blank.ps"
gs_pdf() { gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite "$@"; }
gs_pdf -sOutputFile="$out/pages.pdf" "$work/pages.ps"
gs_pdf -sOutputFile="$out/blank.pdf" "$work/blank.ps"
gs_pdf -sOwnerPassword=owner -sUserPassword=user -sOutputFile="$out/protected.pdf" "$work/pages.ps"
ls -l "$out"
