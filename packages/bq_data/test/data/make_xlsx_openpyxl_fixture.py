# Makes xlsx_openpyxl_quotes.xlsx, a quote workbook saved by another writer
# (openpyxl, Debian's python3-openpyxl): shared strings, its own date and
# date-time formats, a sheet dimension, an integer strike and a float one.
# Run once; the file is committed:
#   /usr/bin/python3 make_xlsx_openpyxl_fixture.py
import datetime

import openpyxl

wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Quotes"
ws.append(["underlying", "expiry", "strike", "right", "bid", "ask", "spot", "quote_time", "note"])
ws.append(["SPX", datetime.date(2026, 4, 17), 5800, "C", 12.35, 12.55, 5790.5,
           datetime.datetime(2026, 3, 20, 10, 30, 0), "first"])
ws.append(["SPX", datetime.date(2026, 4, 17), 5800.5, "P", 20, 20.4, 5790.5,
           datetime.datetime(2026, 3, 20, 10, 30, 15, 250000), "1900-02-28 as a date below"])
ws.append(["SPX", datetime.date(1900, 2, 28), 5805, "P", 21, 21.4, 5790.5,
           datetime.datetime(2026, 3, 20, 10, 30, 15), "an early date"])
wb.properties.creator = "fixture"
wb.properties.created = datetime.datetime(2026, 1, 1)
wb.properties.modified = datetime.datetime(2026, 1, 1)
wb.save("xlsx_openpyxl_quotes.xlsx")
