/*
 * Builds one self-contained HTML page for a batch of picture results. Helpers escape text for HTML
 * and JSON, encode JPEG views as base64 data URIs, and find outliers. Pictures are grouped by
 * their plate field or else their folder, and a watched figure is flagged when it lies too many
 * scaled median absolute deviations from its group's median. htmlReport writes, in this order:
 * provenance, settings, the outlier table, contact-sheet cards, plate map controls, the figures
 * table, an empty detail view, then JSON blocks that the embedded script reads.
 */
#include "report/html_report.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "report/tables.h"
#include "watershed/watershed.h"

namespace uptake {
namespace {

// ---------------------------------------------------------------------------------------
// Text

std::string html(const std::string& s) {
    // Escapes the five characters that are special in HTML, so the result fits element content and
    // both double- and single-quoted attribute values. Every other byte passes through unchanged.
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// A JSON string literal that is also safe inside a <script> element: "<" is escaped, so
// no file name can close the element.
std::string jsonText(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': out += "\\u003c"; break;
        // '>' and '&' are escaped along with '<', so no markup of any kind can form inside the
        // script block.
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

// Non-finite values become JSON null, which the script treats as missing. Ten significant digits
// give 1/3 as 0.3333333333 and print 12.0 as 12.
std::string number(double v) {
    if (!std::isfinite(v))
        return "null";
    std::ostringstream s;
    s.precision(10);
    s << v;
    return s.str();
}

std::string oneLine(const char* caption) {
    std::string s = caption;
    // Each CR LF pair becomes one space, so a caption fits on one line inside an option element. A
    // lone LF is left as it is.
    for (std::size_t p; (p = s.find("\r\n")) != std::string::npos;)
        s.replace(p, 2, " ");
    return s;
}

// Bytes that are not UTF-8 shown as U+FFFD, so the page stays valid text.
std::string validUtf8(const std::string& s) {
    // The round trip through QString turns each invalid sequence into U+FFFD, which encodes back
    // as three bytes.
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toUtf8().toStdString();
}

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string dataUri(const std::vector<uint8_t>& bytes, const char* type) {
    std::string out = std::string("data:") + type + ";base64,";
    // Base64 needs four characters for each started group of three bytes. For 5 bytes that is (5 +
    // 2) / 3 * 4 = 8.
    out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Each full three-byte group packs 24 bits, which are split into four 6-bit indices, highest
    // bits first.
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        out += kBase64[v >> 18];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += kBase64[v & 63];
    }
    // When bytes are left over, two leftover bytes give three characters and one '=', and one
    // leftover byte gives two characters and "==".
    if (i < bytes.size()) {
        const uint32_t v = uint32_t(bytes[i]) << 16 | (i + 1 < bytes.size() ? uint32_t(bytes[i + 1]) << 8 : 0);
        out += kBase64[v >> 18];
        out += kBase64[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kBase64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// Outliers

// The figures the rule looks at: a name for the page, and how to read it.
struct WatchedFigure {
    const char* caption;
    std::optional<double> (*read)(const PictureResult&);
};
// Each entry's read returns nullopt when the picture lacks that figure. Such a picture is left out
// of that figure's statistics only, not out of the others.
const WatchedFigure kWatched[] = {
    {"Viable nuclei", [](const PictureResult& r) { return r.figures.number(Figure::ViableNuclei); }},
    {"Modal nucleus size",
     [](const PictureResult& r) {
         // Without r.search there is no modal size, so the picture drops out of this figure's
         // statistics.
         return r.search ? std::optional<double>(static_cast<double>(r.search->modalSize)) : std::nullopt;
     }},
    {"Neurite area per cell", [](const PictureResult& r) { return r.figures.number(Figure::NeuriteAreaPerCell); }},
    {"Red intensity per cell", [](const PictureResult& r) { return r.figures.number(Figure::RedIntensityPerCell); }},
};

// Takes its argument by value, so the sort leaves the caller's vector in order. For an even count
// it averages the two middle values, so {1, 2, 4, 9} gives 3. At least one value is needed; every
// caller passes three or more.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The value of a field taken from the file name, "" when there is none.
std::string field(const PictureResult& r, const std::string& name) {
    // If a name occurs twice among the fields, the first pair wins.
    for (const auto& [k, v] : r.fields)
        if (k == name)
            return v;
    return {};
}

// Pictures with a plate field are grouped by plate across all folders; pictures without one are
// grouped by their folder.
std::string groupOf(const ReportPicture& p) {
    const std::string plate = field(p.result, "plate");
    return plate.empty() ? p.folder : "plate " + plate;
}

// ---------------------------------------------------------------------------------------
// Pieces of the page

// The areas' sizes as stacked bars (small areas lime, viable nuclei red) over the 40 size
// classes, with dashed lines at Min, Discrim. and Max (a size past the last class at the
// right edge) and the three values written below.
std::string sizeChart(const SizeClasses& s, const Settings& settings) {
    // most starts at 1, so an empty chart divides by 1 and not by 0. Otherwise it is the tallest
    // stacked bar, which then fills the full height.
    int most = 1;
    for (int k = 0; k < kSizeClasses; ++k)
        most = std::max(most, s.viable[k] + s.small[k]);
    std::ostringstream o;
    // Each class is w units wide and its bars w - 1 wide, leaving a one-unit gap. The viewBox is
    // stretched to 160 px wide without keeping its aspect.
    const int w = 4, h = 60;
    o << "<svg class=\"sizes\" viewBox=\"0 0 " << kSizeClasses * w << " " << h << "\" width=\"160\" height=\"" << h
      << "\" preserveAspectRatio=\"none\" role=\"img\" aria-label=\"nucleus sizes\">";
    for (int k = 0; k < kSizeClasses; ++k) {
        const double hs = static_cast<double>(s.small[k]) * h / most;
        const double hv = static_cast<double>(s.viable[k]) * h / most;
        const int x = k * w;
        // Class k is labelled k*100 to k*100+99 pixels. The last class is open-ended, so with 40
        // classes it reads "3900+".
        const std::string range = std::to_string(k * 100) + (k + 1 < kSizeClasses ? "-" + std::to_string(k * 100 + 99) : "+");
        if (s.small[k])
            o << "<rect x=\"" << x << "\" y=\"" << number(h - hs) << "\" width=\"" << w - 1 << "\" height=\""
              << number(hs) << "\" fill=\"#3c3\"><title>" << range << " px: " << s.small[k] << " small</title></rect>";
        // The viable bar sits on top of the small-area bar of the same class, which is why its y
        // subtracts both heights.
        if (s.viable[k])
            o << "<rect x=\"" << x << "\" y=\"" << number(h - hs - hv) << "\" width=\"" << w - 1 << "\" height=\""
              << number(hv) << "\" fill=\"#d22\"><title>" << range << " px: " << s.viable[k]
              << " viable</title></rect>";
    }
    auto mark = [&](int size, const char* colour) {
        // A size of 1250 sits at 12.5 classes, giving x = 50. A size past the last class is
        // clamped to the right edge.
        const double x = std::min(static_cast<double>(size) / 100.0, double(kSizeClasses)) * w;
        // non-scaling-stroke keeps the dashed line thin even though the viewBox is stretched
        // sideways.
        o << "<line x1=\"" << number(x) << "\" x2=\"" << number(x) << "\" y1=\"0\" y2=\"" << h << "\" stroke=\""
          << colour << "\" stroke-dasharray=\"3 2\" vector-effect=\"non-scaling-stroke\"/>";
    };
    mark(settings.nucMin, "#777");
    mark(settings.nucDiscrim, "#000");
    mark(settings.nucMax, "#777");
    o << "</svg><div class=\"marks\">Min " << settings.nucMin << " &middot; Discrim. " << settings.nucDiscrim
      << " &middot; Max " << settings.nucMax << "</div>";
    return o.str();
}

// Inline CSS, which the page's style-src policy allows. Its class and id names are the ones
// htmlReport writes and the script sets.
const char* kStyle = R"CSS(
body{font-family:system-ui,sans-serif;margin:16px;color:#222;background:#fafafa}
h1{font-size:22px;margin:0 0 4px} h2{font-size:17px;margin:22px 0 8px}
.meta{font-size:13px;color:#444} .meta td{padding:1px 8px 1px 0;vertical-align:top}
details{margin:6px 0} summary{cursor:pointer}
.settings{font-size:12px;border-collapse:collapse} .settings td{padding:1px 6px;border-bottom:1px solid #ddd}
#sheet{display:flex;flex-wrap:wrap;gap:8px}
.card{width:172px;background:#fff;border:1px solid #ccc;border-radius:4px;padding:5px;font-size:11px;cursor:pointer}
.card img{width:160px;height:160px;display:block;background:#000}
.card .name{font-weight:600;overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
.card svg.sizes{display:block;margin-top:4px;background:#f4f4f4} .marks{font-size:10px;color:#555}
.card.outlier{border:2px solid #e08000;background:#fff4e0} .card.failed{border:2px solid #c00;background:#fee}
.flag{color:#a05000;font-weight:600} .err{color:#b00;font-weight:600}
table.figures{border-collapse:collapse;font-size:12px;background:#fff}
table.figures th{background:#dde7f3;cursor:pointer;position:sticky;top:0;padding:3px 5px;white-space:nowrap}
table.figures td{border-bottom:1px solid #e4e4e4;padding:2px 5px;text-align:right;white-space:nowrap}
table.figures td.text{text-align:left} tr.outlier td{background:#fff4e0} tr.failed td{background:#fee}
#detail{position:fixed;inset:0;background:rgba(0,0,0,.78);display:none;overflow:auto;z-index:10}
#detail .box{background:#fff;margin:20px auto;padding:12px;max-width:1600px;border-radius:6px}
#detail .views{display:flex;flex-wrap:wrap;gap:8px} #detail figure{margin:0;font-size:12px;text-align:center}
#detail img{width:512px;height:512px;image-rendering:pixelated;background:#000}
.plate{display:inline-block;margin:0 16px 16px 0;font-size:11px} .plate td{width:18px;height:14px;padding:0;border:1px solid #fff}
.plate th{font-weight:normal;font-size:9px;color:#555} .scale{height:10px;width:200px;display:inline-block;vertical-align:middle;
background:linear-gradient(90deg,#440154,#3b528b,#21918c,#5ec962,#fde725)}
input#filter{font-size:13px;padding:3px 6px;width:240px}
)CSS";

// Runs at the end of the body, so every element it looks up already exists. It reads the #data
// block and sorts the figures table. Sorting puts empty numeric cells last in either direction and
// breaks ties by picture index. It filters cards and rows by file name, and opens the detail view
// from any element carrying data-i. It draws plate maps from the plate and well fields. For
// #sort=NAME:desc it calls sortBy twice, first ascending and then flipped.
const char* kScript = R"JS(
'use strict';
const data = JSON.parse(document.getElementById('data').textContent);
// A picture's large views are read only when it is shown, so the page opens at once.
function viewsOf(i) {
  const el = document.getElementById('views-' + i);
  return el ? JSON.parse(el.textContent) : null;
}

// The figures table: click a header to sort by it (again for the other direction),
// type in the box to keep the rows whose file name contains the text.
const table = document.getElementById('figures');
const body = table.tBodies[0];
let sortColumn = -1, ascending = true;
function cellValue(row, column) {
  const c = row.cells[column];
  const v = c.dataset.v;
  if (v !== undefined) return v === '' ? null : Number(v);
  return c.textContent;
}
function sortBy(column) {
  ascending = column === sortColumn ? !ascending : true;
  sortColumn = column;
  const rows = Array.from(body.rows);
  rows.sort((a, b) => {
    const x = cellValue(a, column), y = cellValue(b, column);
    if (x === y) return Number(a.dataset.i) - Number(b.dataset.i);
    if (x === null) return 1;
    if (y === null) return -1;
    const r = typeof x === 'number' && typeof y === 'number' ? x - y : String(x).localeCompare(String(y));
    return ascending ? r : -r;
  });
  for (const r of rows) body.appendChild(r);
  for (const th of table.tHead.rows[0].cells) th.removeAttribute('aria-sort');
  table.tHead.rows[0].cells[column].setAttribute('aria-sort', ascending ? 'ascending' : 'descending');
}
Array.from(table.tHead.rows[0].cells).forEach((th, i) => th.addEventListener('click', () => sortBy(i)));
// A page opened as report.html#sort=COLUMN or #sort=COLUMN:desc starts sorted so.
{
  const m = location.hash.match(/sort=([A-Za-z0-9_]+)(:desc)?/);
  const i = m ? Array.from(table.tHead.rows[0].cells).findIndex(th => th.textContent === m[1]) : -1;
  if (i >= 0) { sortBy(i); if (m[2]) sortBy(i); }
}
document.getElementById('filter').addEventListener('input', e => {
  const text = e.target.value.toLowerCase();
  for (const r of body.rows) r.hidden = text !== '' && !r.dataset.name.toLowerCase().includes(text);
  for (const c of document.querySelectorAll('.card'))
    c.hidden = text !== '' && !c.dataset.name.toLowerCase().includes(text);
});

// The detail view: the overlay beside the three displays (and the watershed), 512 x 512.
const detail = document.getElementById('detail');
function show(i) {
  const p = data.pictures[i], v = viewsOf(i);
  document.getElementById('detail-title').textContent = p.file;
  document.getElementById('detail-info').innerHTML = document.getElementById('info-' + i).innerHTML;
  const box = document.getElementById('detail-views');
  box.textContent = '';
  // The red and green displays come as grey pictures: multiplied onto their colour they
  // show as the window shows them.
  const names = [['overlay', 'Composite, nuclei by class', ''], ['red', 'Red display', '#f00'],
                 ['green', 'Green display', '#0f0'], ['blue', 'Blue display', ''], ['watershed', 'Watershed', '']];
  for (const [key, caption, tint] of names) {
    if (!v || !v[key]) continue;
    const f = document.createElement('figure');
    const img = document.createElement('img');
    img.src = v[key];
    img.alt = caption;
    if (tint) {
      img.style.mixBlendMode = 'multiply';
      img.style.background = 'transparent';
      const wrap = document.createElement('div');
      wrap.style.background = tint;
      wrap.style.width = wrap.style.height = '512px';
      wrap.appendChild(img);
      f.appendChild(wrap);
    }
    const c = document.createElement('figcaption');
    c.textContent = caption;
    if (!tint) f.appendChild(img);
    f.appendChild(c);
    box.appendChild(f);
  }
  detail.style.display = 'block';
}
for (const el of document.querySelectorAll('[data-i]'))
  el.addEventListener('click', () => show(Number(el.dataset.i)));
// report.html#show=N opens picture N (counted from 0) at once, so a link can point at it.
{
  const m = location.hash.match(/show=([0-9]+)/);
  if (m && Number(m[1]) < data.pictures.length) show(Number(m[1]));
}
detail.addEventListener('click', e => { if (e.target === detail) detail.style.display = 'none'; });
document.addEventListener('keydown', e => { if (e.key === 'Escape') detail.style.display = 'none'; });

// Plate heat maps: the mean over a well's sites of the chosen figure.
const select = document.getElementById('heat-figure');
const viridis = [[68,1,84],[59,82,139],[33,145,140],[94,201,98],[253,231,37]];
function colour(t) {
  const x = Math.min(Math.max(t, 0), 1) * (viridis.length - 1), k = Math.min(Math.floor(x), viridis.length - 2), f = x - k;
  const c = viridis[k].map((a, j) => Math.round(a + f * (viridis[k + 1][j] - a)));
  return 'rgb(' + c.join(',') + ')';
}
function drawPlates() {
  const host = document.getElementById('plates');
  if (!host) return;
  const key = select.value;
  const plates = new Map();
  for (const p of data.pictures) {
    const well = p.fields.well;
    if (!well || p.figures[key] === null || p.figures[key] === undefined) continue;
    const plate = p.fields.plate || '';
    if (!plates.has(plate)) plates.set(plate, new Map());
    const wells = plates.get(plate);
    if (!wells.has(well)) wells.set(well, []);
    wells.get(well).push(p.figures[key]);
  }
  let lo = Infinity, hi = -Infinity;
  for (const wells of plates.values())
    for (const vs of wells.values()) {
      const m = vs.reduce((a, b) => a + b, 0) / vs.length;
      lo = Math.min(lo, m); hi = Math.max(hi, m);
    }
  host.textContent = '';
  const rows = data.plateRows, cols = data.plateCols;
  for (const [plate, wells] of plates) {
    const wrap = document.createElement('div');
    wrap.className = 'plate';
    const t = document.createElement('table');
    const cap = t.createCaption();
    cap.textContent = plate ? 'Plate ' + plate : 'Plate';
    const head = t.insertRow();
    head.appendChild(document.createElement('th'));
    for (let c = 1; c <= cols; c++) { const th = document.createElement('th'); th.textContent = c; head.appendChild(th); }
    for (let r = 0; r < rows; r++) {
      const tr = t.insertRow();
      const th = document.createElement('th');
      th.textContent = String.fromCharCode(65 + r);
      tr.appendChild(th);
      for (let c = 1; c <= cols; c++) {
        const td = tr.insertCell();
        const name = String.fromCharCode(65 + r) + String(c).padStart(2, '0');
        const vs = wells.get(name) || wells.get(String.fromCharCode(65 + r) + c);
        if (vs) {
          const m = vs.reduce((a, b) => a + b, 0) / vs.length;
          td.style.background = colour(hi > lo ? (m - lo) / (hi - lo) : 0.5);
          td.title = name + ': ' + m.toFixed(2) + ' (' + vs.length + (vs.length === 1 ? ' site)' : ' sites)');
        } else {
          td.style.background = '#eee';
          td.title = name + ': no picture';
        }
      }
    }
    wrap.appendChild(t);
    host.appendChild(wrap);
  }
  document.getElementById('heat-lo').textContent = isFinite(lo) ? lo.toFixed(2) : '';
  document.getElementById('heat-hi').textContent = isFinite(hi) ? hi.toFixed(2) : '';
}
if (select) { select.addEventListener('change', drawPlates); drawPlates(); }
// When the page was ready, in milliseconds from the start of loading.
document.body.dataset.ready = String(Math.round(performance.now()));
)JS";

// A well name: one or two letters and a number ("B07", "P24").
bool wellPosition(const std::string& well, int& row, int& col) {
    // Accepts one uppercase letter followed only by digits. "B07" gives row 1 and column 7.
    if (well.size() < 2 || well[0] < 'A' || well[0] > 'Z')
        return false;
    row = well[0] - 'A';
    col = 0;
    for (std::size_t i = 1; i < well.size(); ++i) {
        if (well[i] < '0' || well[i] > '9')
            return false;
        col = col * 10 + (well[i] - '0');
        // The cap at 999 stops a long run of digits from overflowing col.
        if (col > 999)
            return false;
    }
    // Column 0, as in "A0" or "A00", is refused.
    return col > 0;
}

} // namespace

// Puts each area into a 100-pixel class by its pixel count plus one, capped at the last class. So
// 98 pixels go to class 0, 99 pixels to class 1, and 5000 pixels to the last class.
SizeClasses sizeClasses(const NucleusSearch& search) {
    SizeClasses s;
    auto classOf = [](std::size_t listed) {
        return std::min<std::size_t>((listed + 1) / 100, kSizeClasses - 1);
    };
    for (const PositionList& area : search.viablePixels)
        ++s.viable[classOf(area.size())];
    for (const PositionList& area : search.smallPixels)
        ++s.small[classOf(area.size())];
    return s;
}

// Pixel bytes are stored as blue, green, red and a fourth byte, so b[i] is blue. Both buffers must
// have the same length.
BmpBuffer classOverlay(const BmpBuffer& composite, const BmpBuffer& classifiedBlue) {
    if (composite.length() != classifiedBlue.length())
        throw std::invalid_argument("classOverlay: the composite and the blue display differ in size");
    BmpBuffer out = composite;
    uint8_t* o = out.data();
    const uint8_t* b = classifiedBlue.data();
    // Walks the buffer as one run of 4-byte pixels from the pixel data offset to its end. The test
    // i + 4 <= length stops before a partial pixel.
    for (int64_t i = composite.pixelDataOffset(); i + 4 <= composite.length(); i += 4) {
        // A classified pixel has no blue and full red or green: red, lime or yellow.
        if (b[i] == 0 && (b[i + 1] == 255 || b[i + 2] == 255)) {
            // Blue is cleared and green and red are taken from the blue display, so a lime pixel
            // becomes exactly (0, 255, 0) whatever the composite held.
            o[i] = 0;
            o[i + 1] = b[i + 1];
            o[i + 2] = b[i + 2];
        }
    }
    return out;
}

std::vector<uint8_t> encodeJpeg(const BmpBuffer& b, int side, int quality, int lane) {
    // A negative lane gives a colour image. Lane 0, 1 or 2 copies only that byte (blue, green or
    // red) of each pixel into a grey image.
    QImage img(b.width(), b.height(), lane < 0 ? QImage::Format_RGB32 : QImage::Format_Grayscale8);
    const uint8_t* px = b.data() + b.pixelDataOffset();
    for (int y = 0; y < b.height(); ++y) {
        // The buffer stores rows bottom-up, so image row y comes from buffer row height - 1 - y.
        const uint8_t* row = px + static_cast<std::size_t>(b.height() - 1 - y) * b.rowBytes();
        if (lane >= 0) {
            uchar* line = img.scanLine(y);
            for (int x = 0; x < b.width(); ++x)
                line[x] = row[4 * x + lane];
            continue;
        }
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < b.width(); ++x)
            line[x] = qRgb(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
    }
    // side 0 keeps the native size. Any other side scales the image to a side-by-side square,
    // stretching a picture that is not square.
    if (side > 0 && (img.width() != side || img.height() != side))
        img = img.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Encodes into the in-memory QBuffer. If the writer fails, its error text goes into the
    // std::runtime_error.
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    if (!writer.write(img))
        throw std::runtime_error("cannot encode a report picture: " + writer.errorString().toStdString());
    return {bytes.begin(), bytes.end()};
}

ReportViews reportViews(const Workbench& wb, bool searched, WatershedGrids* grids) {
    const ImageSet& im = wb.images;
    // When searched is false the composite is used as it is, without class colours.
    const BmpBuffer overlay = searched ? classOverlay(im.composite, im.blueDisplay) : im.composite;
    ReportViews v;
    v.thumbnail = encodeJpeg(overlay, kThumbnailSide, kThumbnailQuality);
    v.overlay = encodeJpeg(overlay, 0, kViewQuality);
    // A display holds one channel: its grey picture, tinted on the page, is half the size.
    v.red = encodeJpeg(im.redDisplay, 0, kViewQuality, 2);
    // Lane 1 is green.
    v.green = encodeJpeg(im.greenDisplay, 0, kViewQuality, 1);
    // The blue display also shows the classes in red, lime and yellow: kept in colour.
    v.blue = encodeJpeg(im.blueDisplay, 0, kViewQuality);
    // The watershed view is made only when grids are given, and v.watershed stays empty otherwise.
    if (grids) {
        BmpBuffer shed = im.composite;
        watershed(shed, wb.nuclei.viableSeeds, *grids);
        v.watershed = encodeJpeg(shed, 0, kViewQuality);
    }
    return v;
}

std::vector<Outlier> findOutliers(const ReportInput& in) {
    // Failed pictures take no part. The groups live in a std::map, so they are visited in order of
    // their names.
    std::map<std::string, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < in.pictures.size(); ++i)
        if (in.pictures[i].result.error.empty())
            groups[groupOf(in.pictures[i])].push_back(i);
    std::vector<Outlier> out;
    for (const auto& [name, members] : groups) {
        for (const WatchedFigure& w : kWatched) {
            std::vector<std::size_t> who;
            std::vector<double> values;
            for (std::size_t i : members)
                if (const auto v = w.read(in.pictures[i].result)) {
                    who.push_back(i);
                    values.push_back(*v);
                }
            // A group judges a figure only when at least three of its pictures have a value for
            // it.
            if (values.size() < 3)
                continue;
            const double m = median(values);
            std::vector<double> dev;
            double meanDev = 0;
            for (double v : values) {
                dev.push_back(std::fabs(v - m));
                meanDev += std::fabs(v - m);
            }
            meanDev /= static_cast<double>(values.size());
            // When more than half the values equal the median, the MAD is 0 and 1.2533 times the
            // mean deviation takes its place. With {10, 10, 10, 40} the median is 10, the mean
            // deviation 7.5 and the scale 9.39975. If the mean deviation is also 0, all values are
            // equal and nothing is flagged.
            double scale = kMadScale * median(dev);
            if (scale == 0)
                scale = 1.2533 * meanDev;
            if (scale == 0)
                continue;
            for (std::size_t k = 0; k < values.size(); ++k)
                if (std::fabs(values[k] - m) > kOutlierFactor * scale)
                    out.push_back({who[k], w.caption, values[k], m, scale});
        }
    }
    // The sort orders outliers by picture index and, being stable, keeps group and figure order
    // within each picture.
    std::stable_sort(out.begin(), out.end(), [](const Outlier& a, const Outlier& b) { return a.picture < b.picture; });
    return out;
}

std::string htmlReport(const ReportInput& in) {
    const std::vector<Outlier> outliers = findOutliers(in);
    // Holds pointers into outliers, which stays unchanged for the rest of the function.
    std::map<std::size_t, std::vector<const Outlier*>> flagged;
    for (const Outlier& o : outliers)
        flagged[o.picture].push_back(&o);

    // Metadata fields seen, in first-seen order, and the plate format from the wells.
    std::vector<std::string> fieldNames;
    bool anyWell = false;
    int maxRow = 0, maxCol = 0;
    // Field names are kept in first-seen order to become the extra table columns. The highest row
    // and column among the wells that parse decide the plate layout.
    for (const ReportPicture& p : in.pictures) {
        for (const auto& [k, v] : p.result.fields)
            if (std::find(fieldNames.begin(), fieldNames.end(), k) == fieldNames.end())
                fieldNames.push_back(k);
        int r, c;
        if (wellPosition(field(p.result, "well"), r, c)) {
            anyWell = true;
            maxRow = std::max(maxRow, r);
            maxCol = std::max(maxCol, c);
        }
    }
    // A row past H or a column past 12 switches the maps to the 384-well layout of 16 by 24;
    // otherwise they use 96 wells, 8 by 12.
    const bool plate384 = maxRow > 7 || maxCol > 12;
    const int plateRows = plate384 ? 16 : 8, plateCols = plate384 ? 24 : 12;

    std::ostringstream o;
    // The policy loads nothing from outside the page: images must be data: URIs, and style and
    // script must be inline, which is why every view is embedded as base64.
    o << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      << "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; "
         "style-src 'unsafe-inline'; script-src 'unsafe-inline'\">"
      << "<title>Uptake report</title><style>" << kStyle << "</style></head><body>\n";

    // Settings and provenance.
    std::vector<std::string> folders;
    for (const ReportPicture& p : in.pictures)
        if (std::find(folders.begin(), folders.end(), p.folder) == folders.end())
            folders.push_back(p.folder);
    std::size_t failed = 0;
    for (const ReportPicture& p : in.pictures)
        failed += !p.result.error.empty();
    o << "<h1>Uptake report</h1><table class=\"meta\">"
      << "<tr><td>Program</td><td>Uptake " UPTAKE_VERSION "</td></tr>"
      << "<tr><td>Made</td><td>" << html(in.created) << "</td></tr>"
      << "<tr><td>Command</td><td><code>" << html(validUtf8(in.commandLine)) << "</code></td></tr>"
      << "<tr><td>Folders</td><td>";
    for (std::size_t i = 0; i < folders.size(); ++i)
        o << (i ? "<br>" : "") << html(validUtf8(folders[i]));
    // flagged has one key per flagged picture, so this counts pictures, not outliers.
    o << "</td></tr><tr><td>Pictures</td><td>" << in.pictures.size() << " (" << failed << " failed, "
      << flagged.size() << " flagged)</td></tr></table>\n";
    o << "<details><summary>Settings</summary><table class=\"settings\">";
    for (const SettingInfo& s : kSettings) {
        const int v = s.get(in.settings);
        // Flags show as on and off here, unlike the true and false of settings files.
        o << "<tr><td>" << html(s.group) << "</td><td>" << html(s.windowLabel) << "</td><td><code>" << s.json
          << "</code></td><td>"
          << (s.kind == SettingKind::Flag ? (v ? "on" : "off")
                                          : s.kind == SettingKind::Channel ? channelLetter(v) : std::to_string(v))
          << "</td></tr>";
    }
    o << "</table></details>\n";

    // The rule and its numbers.
    o << "<h2>Pictures to look at</h2><p class=\"meta\">A picture is flagged when its viable nuclei, modal "
         "nucleus size, neurite area per cell or red intensity per cell lies more than "
      << number(kOutlierFactor) << " scaled median absolute deviations (" << number(kMadScale)
      << " &times; MAD) from the median of its group ("
      << (std::find(fieldNames.begin(), fieldNames.end(), "plate") != fieldNames.end() ? "its plate" : "its folder")
      << "). Where more than half a group's values are equal, 1.2533 &times; the mean absolute deviation stands in "
         "for the scaled MAD; groups of fewer than three pictures are not judged.</p>";
    if (outliers.empty()) {
        o << "<p>No picture stands out.</p>";
    } else {
        o << "<table class=\"figures\" id=\"outliers\"><thead><tr><th>File</th><th>Figure</th><th>Value</th>"
             "<th>Group median</th><th>Scaled MAD</th><th>Distance</th></tr></thead><tbody>";
        for (const Outlier& x : outliers)
            o << "<tr data-i=\"" << x.picture << "\"><td class=\"text\">"
              << html(validUtf8(in.pictures[x.picture].result.file)) << "</td><td class=\"text\">" << x.figure
              << "</td><td>" << number(x.value) << "</td><td>" << number(x.median) << "</td><td>"
              << number(std::round(x.scaledMad * 100) / 100) << "</td><td>"
              << number(std::round(std::fabs(x.value - x.median) / x.scaledMad * 10) / 10) << " &times;</td></tr>";
        o << "</tbody></table>";
    }

    // Contact sheet.
    o << "<h2>Contact sheet</h2><p><input id=\"filter\" type=\"search\" placeholder=\"Filter by file name\" "
         "aria-label=\"Filter by file name\"></p><div id=\"sheet\">\n";
    for (std::size_t i = 0; i < in.pictures.size(); ++i) {
        const ReportPicture& p = in.pictures[i];
        const PictureResult& r = p.result;
        const bool isOutlier = flagged.count(i) != 0;
        const std::string name = html(validUtf8(r.file));
        // The failed and outlier classes colour the card's border. data-i opens the detail view on
        // a click, and data-name is what the filter box matches.
        o << "<div class=\"card" << (r.error.empty() ? "" : " failed") << (isOutlier ? " outlier" : "")
          << "\" data-i=\"" << i << "\" data-name=\"" << name << "\" id=\"card-" << i << "\">";
        // A picture without a thumbnail gets an empty data URI, so the card keeps its image box.
        if (!p.views.thumbnail.empty())
            o << "<img loading=\"lazy\" alt=\"" << name << "\" src=\"" << dataUri(p.views.thumbnail, "image/jpeg")
              << "\">";
        else
            o << "<img alt=\"no picture\" src=\"data:,\">";
        // show copies this info div's inner HTML into the detail view, so whatever is written here
        // appears there as well.
        o << "<div class=\"name\" title=\"" << name << "\">" << name << "</div><div id=\"info-" << i << "\">";
        if (!r.error.empty()) {
            o << "<div class=\"err\">Failed: " << html(validUtf8(r.error)) << "</div>";
        } else {
            auto show = [&](Figure f, const char* label) {
                const auto v = r.figures.number(f);
                // Card figures are rounded to one decimal, and a missing figure shows as a dash.
                o << "<div>" << label << ": " << (v ? number(std::round(*v * 10) / 10) : "&ndash;") << "</div>";
            };
            show(Figure::ViableNuclei, "Viable nuclei");
            show(Figure::NeuriteAreaPerCell, "Neurite area per cell");
            show(Figure::RedIntensityPerCell, "Red intensity per cell");
        }
        if (isOutlier)
            for (const Outlier* x : flagged[i])
                o << "<div class=\"flag\">&#9888; " << x->figure << " " << number(x->value) << " (median "
                  << number(x->median) << ")</div>";
        if (p.sizes)
            o << sizeChart(*p.sizes, r.snapshot ? r.snapshot->settings : in.settings);
        o << "</div></div>\n";
    }
    o << "</div>\n";

    // Heat maps.
    if (anyWell) {
        // Written only when some well name parses. Without it the script finds no select and skips
        // the plate maps.
        o << "<h2>Plates</h2><p>Figure <select id=\"heat-figure\">";
        for (const FigureInfo& f : kFigures)
            o << "<option value=\"" << f.key << "\"" << (f.id == Figure::ViableNuclei ? " selected" : "") << ">"
              << html(oneLine(f.caption)) << "</option>";
        o << "</select> mean over the sites of a well; <span id=\"heat-lo\"></span> <span class=\"scale\"></span> "
             "<span id=\"heat-hi\"></span></p><div id=\"plates\"></div>\n";
    }

    // The figures table: the columns of the CSV.
    // Field names seen, in first-seen order, as the columns after the CSV's own.
    std::vector<std::pair<std::string, std::string>> fieldColumns;
    for (const std::string& k : fieldNames)
        fieldColumns.emplace_back(k, std::string());
    const std::vector<std::string> columns = tableColumns(fieldColumns);
    o << "<h2>Figures</h2><table class=\"figures\" id=\"figures\"><thead><tr>";
    for (const std::string& c : columns)
        o << "<th>" << html(c) << "</th>";
    o << "</tr></thead><tbody>\n";
    for (std::size_t i = 0; i < in.pictures.size(); ++i) {
        const ReportPicture& p = in.pictures[i];
        std::vector<TableCell> cells = tableCells(p.result, p.folder);
        // A picture's own fields give way to one cell per field name seen on the page.
        cells.resize(cells.size() - p.result.fields.size());
        for (const std::string& k : fieldNames)
            cells.push_back({field(p.result, k)});
        o << "<tr data-i=\"" << i << "\" data-name=\"" << html(validUtf8(p.result.file)) << "\" class=\""
          << (p.result.error.empty() ? "" : "failed") << (flagged.count(i) ? " outlier" : "") << "\">";
        for (const TableCell& c : cells) {
            // A number's text also goes into data-v, so the script sorts it as a number. Text
            // cells have no data-v and sort as strings.
            if (c.isNumber)
                o << "<td data-v=\"" << c.text << "\">" << c.text << "</td>";
            else
                o << "<td class=\"text\">" << html(validUtf8(c.text)) << "</td>";
        }
        o << "</tr>\n";
    }
    o << "</tbody></table>\n";

    // The detail view, filled on a click.
    o << "<div id=\"detail\"><div class=\"box\"><h2 id=\"detail-title\"></h2><div id=\"detail-info\"></div>"
         "<div class=\"views\" id=\"detail-views\"></div><p class=\"meta\">Click outside or press Escape to close."
         "</p></div></div>\n";

    // Data for the script: figures as numbers and names, and the large views apart, so the
    // page shows its thumbnails without decoding every view first.
    o << "<script type=\"application/json\" id=\"data\">{\"plateRows\":" << plateRows << ",\"plateCols\":"
      << plateCols << ",\"pictures\":[";
    for (std::size_t i = 0; i < in.pictures.size(); ++i) {
        const ReportPicture& p = in.pictures[i];
        // Names and values run through validUtf8 and then jsonText, so the block parses as JSON
        // and cannot close its script element.
        o << (i ? "," : "") << "{\"file\":" << jsonText(validUtf8(p.result.file)) << ",\"fields\":{";
        bool first = true;
        for (const auto& [k, v] : p.result.fields) {
            o << (first ? "" : ",") << jsonText(validUtf8(k)) << ":" << jsonText(validUtf8(v));
            first = false;
        }
        o << "},\"figures\":{";
        for (const FigureInfo& f : kFigures) {
            const auto v = p.result.figures.number(f.id);
            // The comma is left off only before ViableNuclei, so for the object to be valid JSON
            // that figure must come first in kFigures.
            o << (f.id == Figure::ViableNuclei ? "" : ",") << "\"" << f.key << "\":" << (v ? number(*v) : "null");
        }
        o << "}}";
    }
    o << "]}</script>\n";
    // One block per picture, with id views-N; the script parses a block only when that picture is
    // opened.
    for (std::size_t i = 0; i < in.pictures.size(); ++i) {
        const ReportViews& v = in.pictures[i].views;
        o << "<script type=\"application/json\" id=\"views-" << i << "\">{";
        bool first = true;
        auto put = [&](const char* key, const std::vector<uint8_t>& bytes) {
            // Empty views are left out, and the script skips any key it does not find.
            if (bytes.empty())
                return;
            o << (first ? "" : ",") << "\"" << key << "\":\"" << dataUri(bytes, "image/jpeg") << "\"";
            first = false;
        };
        put("overlay", v.overlay);
        put("red", v.red);
        put("green", v.green);
        put("blue", v.blue);
        put("watershed", v.watershed);
        o << "}</script>\n";
    }
    // The script goes last, so the elements and JSON blocks it reads already exist when it runs.
    o << "<script>" << kScript << "</script>\n</body></html>\n";
    return o.str();
}

} // namespace uptake
