# Opens the workbook our writer made (typed.xlsx in bq_data's test output,
# written by the test Xlsx.WrittenForOtherPrograms) with openpyxl and checks
# what another reader sees: the frozen header, numbers, booleans and the
# time stamps as date cells (1900-01-01 too). Run as the ctest bq_data_xlsx_openpyxl; skipped
# (exit 77) where openpyxl is not installed.
#   python3 check_xlsx_openpyxl.py <test-output folder>
import datetime
import os
import sys

try:
    import openpyxl
except ImportError:
    print("openpyxl is not installed; skipped")
    sys.exit(77)

path = os.path.join(sys.argv[1], "typed.xlsx")
if not os.path.exists(path):
    sys.exit(f"{path} is missing: run bq_data_tests first")
ws = openpyxl.load_workbook(path).worksheets[0]
rows = list(ws.iter_rows(values_only=True))
failures = []
def check(what, got, want):
    if got != want:
        failures.append(f"{what}: {got!r}, expected {want!r}")
check("frozen pane", ws.freeze_panes, "A2")
check("header", rows[0], ("ts", "strike", "is_call", "note"))
check("time stamp", rows[1][0], datetime.datetime(2026, 3, 20, 14, 30, 0, 250000))
check("its format shows UTC", ws["A2"].number_format.endswith('"Z"'), True)
check("number", rows[1][1], 5800)
check("boolean", rows[1][2], True)
check("second boolean", rows[2][2], False)
check("text", rows[1][3], "a&b <c>")
check("a day before the 1900 base's 29 February", rows[3][0], datetime.datetime(1900, 1, 1, 12, 0, 0))
check("a day before the base, as text", rows[4][0], "1899-12-31T00:00:00.000Z")
if failures:
    sys.exit("\n".join(failures))
print("openpyxl reads typed.xlsx as written")
