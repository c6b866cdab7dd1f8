# Makes the XLSX fixtures of the bq_data tests. No spreadsheet program is
# installed on the build machines, so the workbooks are written part by part
# with python3's zipfile (members deflated), in the shape a spreadsheet
# program saves: shared strings (one with rich-text runs and a phonetic run),
# an inline string, numbers, a built-in date format (14) and a custom date
# and time format, one workbook on the 1900 base and one on the 1904 base.
# Run once; the files are committed:
#   python3 make_xlsx_fixtures.py
import zipfile

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"
DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'

def workbook(path, date1904, expiry_serial, time_serial):
    types = DECL + (
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
        '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
        '<Override PartName="/xl/worksheets/sheet2.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
        '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
        '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
        '</Types>')
    rels = DECL + f'<Relationships xmlns="{PKG}"><Relationship Id="rId1" Type="{REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>'
    pr = '<workbookPr date1904="1"/>' if date1904 else '<workbookPr/>'
    # the sheet listed first is the second part: the order of <sheets>, not of the parts, decides
    wb = DECL + (f'<workbook xmlns="{MAIN}" xmlns:r="{REL}">{pr}<bookViews><workbookView/></bookViews>'
                 '<sheets><sheet name="Quotes" sheetId="2" r:id="rId7"/><sheet name="Other" sheetId="1" r:id="rId1"/></sheets></workbook>')
    wbrels = DECL + (f'<Relationships xmlns="{PKG}">'
                     f'<Relationship Id="rId1" Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/>'
                     f'<Relationship Id="rId7" Type="{REL}/worksheet" Target="/xl/worksheets/sheet2.xml"/>'
                     f'<Relationship Id="rId3" Type="{REL}/styles" Target="styles.xml"/>'
                     f'<Relationship Id="rId4" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/>'
                     '</Relationships>')
    styles = DECL + (f'<styleSheet xmlns="{MAIN}">'
                     '<numFmts count="2"><numFmt numFmtId="164" formatCode="dd/mm/yyyy\\ hh:mm"/>'
                     '<numFmt numFmtId="165" formatCode="#,##0.00;[Red]\\-#,##0.00"/></numFmts>'
                     '<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>'
                     '<fills count="1"><fill><patternFill patternType="none"/></fill></fills>'
                     '<borders count="1"><border/></borders><cellStyleXfs count="1"><xf/></cellStyleXfs>'
                     '<cellXfs count="4"><xf numFmtId="0"/><xf numFmtId="14" applyNumberFormat="1"/>'
                     '<xf numFmtId="164" applyNumberFormat="1"/><xf numFmtId="165" applyNumberFormat="1"/></cellXfs>'
                     '</styleSheet>')
    strings = ['underlying', 'expiry', 'strike', 'right', 'bid', 'ask', 'spot', 'quote_time', 'note', 'SPX', 'C', 'P']
    si = ''.join(f'<si><t>{s}</t></si>' for s in strings)
    # rich text with a phonetic run, which is no part of the text
    si += '<si><r><t>Jan</t></r><r><rPr><b/></rPr><t xml:space="preserve"> close</t></r><rPh sb="0" eb="1"><t>x</t></rPh></si>'
    sst = DECL + f'<sst xmlns="{MAIN}" count="{len(strings) + 1}" uniqueCount="{len(strings) + 1}">{si}</sst>'
    def s(ref, k): return f'<c r="{ref}" t="s"><v>{k}</v></c>'
    def n(ref, v, style=None): return f'<c r="{ref}"{f" s={chr(34)}{style}{chr(34)}" if style else ""}><v>{v}</v></c>'
    head = ''.join(s(f'{chr(65 + i)}1', i) for i in range(9))
    row2 = (s('A2', 9) + n('B2', expiry_serial, 1) + n('C2', 5800) + s('D2', 10) + n('E2', '12.5', 3) + n('F2', 12.7)
            + n('G2', 5790.25) + n('H2', time_serial, 2) + s('I2', 12))
    # a put without a note; the spot cell left out of the sheet: no G3
    row3 = (s('A3', 9) + n('B3', expiry_serial, 1) + n('C3', '5.8E3') + s('D3', 11) + n('E3', 20) + n('F3', 20.4)
            + n('H3', time_serial, 2) + '<c r="I3" t="inlineStr"><is><t>inline &amp; kept</t></is></c>')
    sheet = DECL + (f'<worksheet xmlns="{MAIN}" xmlns:r="{REL}"><dimension ref="A1:I4"/><sheetData>'
                    f'<row r="1">{head}</row><row r="2">{row2}</row><row r="3">{row3}</row><row r="4"/></sheetData></worksheet>')
    other = DECL + f'<worksheet xmlns="{MAIN}"><sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData></worksheet>'
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('[Content_Types].xml', types)
        z.writestr('_rels/.rels', rels)
        z.writestr('xl/workbook.xml', wb)
        z.writestr('xl/_rels/workbook.xml.rels', wbrels)
        z.writestr('xl/styles.xml', styles)
        z.writestr('xl/sharedStrings.xml', sst)
        z.writestr('xl/worksheets/sheet1.xml', other)
        z.writestr('xl/worksheets/sheet2.xml', sheet)

# 2026-03-20 is serial 46101 on the 1900 base and 44639 on the 1904 base;
# 14:30 is 0.6041666... of a day
workbook('xlsx_quotes_1900.xlsx', False, 46101, 46101 + 14.5 / 24)
workbook('xlsx_quotes_1904.xlsx', True, 44639, 44639 + 14.5 / 24)
