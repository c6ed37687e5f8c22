#!/usr/bin/python3
"""Reads a workbook back independently of the writer and prints what the tests check.

Cells, fills, font colours, column widths and sheet names come from openpyxl; pictures
come straight from the zip container (the drawing anchors and the PNG media, decoded
here with zlib), so no imaging library is needed.

One record per line, fields separated by tabs; text fields escape \\ \t \r \n:
  sheet  NAME
  cell   SHEET  COORD  TYPE(s|n|f)  VALUE  FILL(RRGGBB|-)  FONT(RRGGBB|-)
  width  SHEET  COLUMN  WIDTH
  image  SHEET  COL  ROW  COLOFF  ROWOFF  WIDTH  HEIGHT  RGBHEX(top row first, or - when large)
  cached SHEET  COORD  TYPE(n|str|-)  VALUE      the result stored with a formula (- none)
  wrap   SHEET  COORD                             a cell whose text wraps
  height SHEET  ROW  HEIGHT                       a row of its own height, in points
  anchor SHEET  KIND  EDITAS  CX  CY              a picture's anchor and its size in EMU
  prop   NAME  VALUE                              a document property
"""
import hashlib
import os
import posixpath
import sys
import zipfile
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from png_rgb import decode_png  # noqa: E402

import openpyxl
from openpyxl.utils.escape import unescape

NS = {
    "m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
    "r": "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "rel": "http://schemas.openxmlformats.org/package/2006/relationships",
    "xdr": "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing",
    "a": "http://schemas.openxmlformats.org/drawingml/2006/main",
}


def esc(text):
    return (str(text).replace("\\", "\\\\").replace("\t", "\\t")
            .replace("\r", "\\r").replace("\n", "\\n"))


def rgb(color):
    if color is None or getattr(color, "type", None) != "rgb" or not isinstance(color.rgb, str):
        return "-"
    return color.rgb[-6:].upper()


def rels(zf, part):
    folder, name = posixpath.split(part)
    path = posixpath.join(folder, "_rels", name + ".rels")
    if path not in zf.namelist():
        return {}
    root = ET.fromstring(zf.read(path))
    return {r.get("Id"): posixpath.normpath(posixpath.join(folder, r.get("Target")))
            for r in root.findall("rel:Relationship", NS)}


def main(path):
    out = []
    wb = openpyxl.load_workbook(path)
    for ws in wb.worksheets:
        out.append("sheet\t" + esc(ws.title))
    for ws in wb.worksheets:
        for row in ws.iter_rows():
            for cell in row:
                fill = rgb(cell.fill.fgColor) if cell.fill.fill_type == "solid" else "-"
                font = rgb(cell.font.color) if cell.font is not None else "-"
                if cell.value is None and fill == "-" and font == "-":
                    continue
                if cell.value is None:
                    kind, value = "s", ""
                elif cell.data_type == "f":
                    kind, value = "f", cell.value
                elif cell.data_type == "n":
                    kind, value = "n", repr(float(cell.value))
                else:
                    # The file format writes control characters such as the carriage
                    # return of a caption's line break as _x000D_; openpyxl leaves
                    # that escape in place, so undo it here as a spreadsheet would.
                    kind, value = "s", unescape(cell.value)
                out.append("\t".join(["cell", esc(ws.title), cell.coordinate, kind, esc(value), fill, font]))
        for row in ws.iter_rows():
            for cell in row:
                if cell.value is not None and cell.alignment is not None and cell.alignment.wrap_text:
                    out.append("\t".join(["wrap", esc(ws.title), cell.coordinate]))
        for number, dim in sorted(ws.row_dimensions.items()):
            if dim.customHeight and dim.height is not None:
                out.append("\t".join(["height", esc(ws.title), str(number), repr(float(dim.height))]))
        for letter, dim in sorted(ws.column_dimensions.items()):
            if dim.customWidth or dim.width not in (None, 13.0):
                out.append("\t".join(["width", esc(ws.title), letter, repr(float(dim.width))]))

    with zipfile.ZipFile(path) as zf:
        book = ET.fromstring(zf.read("xl/workbook.xml"))
        book_rels = rels(zf, "xl/workbook.xml")
        for sheet in book.find("m:sheets", NS):
            title = sheet.get("name")
            part = book_rels[sheet.get("{%s}id" % NS["r"])]
            sheet_rels = rels(zf, part)
            sheet_xml = ET.fromstring(zf.read(part))
            for c in sheet_xml.iter("{%s}c" % NS["m"]):
                if c.find("m:f", NS) is None:
                    continue
                v = c.find("m:v", NS)
                kind = "-" if v is None else ("str" if c.get("t") == "str" else "n")
                value = "" if v is None or v.text is None else v.text
                out.append("\t".join(["cached", esc(title), c.get("r"), kind, esc(value)]))
            drawing = sheet_xml.find("m:drawing", NS)
            if drawing is None:
                continue
            dpart = sheet_rels[drawing.get("{%s}id" % NS["r"])]
            drels = rels(zf, dpart)
            for anchor in ET.fromstring(zf.read(dpart)):
                frm = anchor.find("xdr:from", NS)
                blip = anchor.find(".//a:blip", NS)
                if frm is None or blip is None:
                    continue
                w, h, pixels = decode_png(zf.read(drels[blip.get("{%s}embed" % NS["r"])]))
                fields = [frm.find("xdr:" + k, NS).text for k in ("col", "row", "colOff", "rowOff")]
                out.append("\t".join(["image", esc(title)] + fields +
                                     [str(w), str(h), pixels.hex() if w * h <= 4096
                                                       else "sha256:" + hashlib.sha256(pixels).hexdigest()]))
                ext = anchor.find(".//a:xfrm/a:ext", NS)
                out.append("\t".join(["anchor", esc(title), anchor.tag.split("}")[1],
                                      anchor.get("editAs", "-"), ext.get("cx"), ext.get("cy")]))
    props = wb.properties
    for name in ("title", "subject", "creator", "description"):
        value = getattr(props, name)
        if value is not None:
            out.append("\t".join(["prop", name, esc(value)]))
    if props.created is not None:
        out.append("\t".join(["prop", "created", props.created.isoformat()]))
    with zipfile.ZipFile(path) as zf:
        if "docProps/app.xml" in zf.namelist():
            company = ET.fromstring(zf.read("docProps/app.xml")).find(
                "{http://schemas.openxmlformats.org/officeDocument/2006/extended-properties}Company")
            if company is not None and company.text:
                out.append("\t".join(["prop", "company", esc(company.text)]))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
