/*
 * Turns the program's colours and buffers into Qt palettes and images, and paints the window's
 * small widgets. ImageView keeps a pointer to either a BMP buffer or a canvas, and setting one
 * clears the other. refresh() converts whichever is set into a cached RGB32 QImage, which
 * paintEvent stretches over the view; showImage bypasses both pointers. Panel, Shape and
 * RadioGroup draw their own edges and fills, or lay out their buttons, in their paint and resize
 * events.
 */
#include "app/controls.h"

#include <QPainter>
#include <QRadioButton>

QColor toQColor(uptake::Color c) {
    return QColor(uptake::colorRed(c), uptake::colorGreen(c), uptake::colorBlue(c));
}

void setBackground(QWidget* w, uptake::Color c) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, toQColor(c));
    p.setColor(QPalette::Button, toQColor(c));
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

void setTextColor(QWidget* w, uptake::Color c) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, toQColor(c));
    p.setColor(QPalette::Text, toQColor(c));
    p.setColor(QPalette::ButtonText, toQColor(c));
    w->setPalette(p);
}

void darkIndicator(QWidget* w) {
    QPalette p = w->palette();
    p.setColor(QPalette::Text, Qt::black);
    p.setColor(QPalette::Base, Qt::white);
    w->setPalette(p);
}

void ImageView::showBuffer(const uptake::BmpBuffer* b) {
    m_buffer = b;
    m_canvas = nullptr;
    refresh();
}

void ImageView::showCanvas(const uptake::Canvas* c) {
    m_canvas = c;
    m_buffer = nullptr;
    refresh();
}

void ImageView::showImage(const QImage& image) {
    m_buffer = nullptr;
    m_canvas = nullptr;
    m_image = image;
    update();
}

void ImageView::refresh() {
    if (m_buffer && !m_buffer->empty()) {
        const int w = m_buffer->width(), h = m_buffer->height();
        // The image is reallocated only when its size or format changed, so repeated refreshes of
        // a same-size buffer reuse its memory.
        if (m_image.width() != w || m_image.height() != h || m_image.format() != QImage::Format_RGB32)
            m_image = QImage(w, h, QImage::Format_RGB32);
        const uint8_t* px = m_buffer->data() + m_buffer->pixelDataOffset();
        for (int y = 0; y < h; ++y) {
            // BMP rows are stored bottom-up, so for h = 256 screen row 0 reads buffer row 255;
            // each pixel is four bytes, blue, green, red, then a fourth that is not read.
            const uint8_t* row = px + static_cast<std::size_t>(h - 1 - y) * 4 * w; // bottom-up rows
            auto* out = reinterpret_cast<QRgb*>(m_image.scanLine(y));
            for (int x = 0; x < w; ++x)
                out[x] = qRgb(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
        }
    } else if (m_canvas && !m_canvas->empty()) {
        // Unlike the buffer path, a canvas image is allocated afresh on each refresh.
        m_image = QImage(m_canvas->width, m_canvas->height, QImage::Format_RGB32);
        for (int y = 0; y < m_canvas->height; ++y) {
            auto* out = reinterpret_cast<QRgb*>(m_image.scanLine(y));
            for (int x = 0; x < m_canvas->width; ++x) {
                const uptake::Color c = m_canvas->at(x, y);
                out[x] = qRgb(uptake::colorRed(c), uptake::colorGreen(c), uptake::colorBlue(c));
            }
        }
    } else if (m_buffer || m_canvas) {
        // A pointer to an empty buffer or canvas clears the image, so nothing is painted; with
        // neither pointer set, as after showImage, the image is kept.
        m_image = QImage();
    }
    update();
}

void ImageView::paintEvent(QPaintEvent*) {
    if (m_image.isNull())
        return;
    QPainter p(this);
    // Nearest neighbour: a view shrunk to fit a small screen, or drawn on a screen of
    // two device pixels a pixel, shows the working pixels, not a blur of them.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Drawing into rect() stretches the image to the widget's size, whatever its aspect ratio.
    p.drawImage(rect(), m_image);
}

Panel::Panel(QWidget* parent, uptake::Color color) : QLabel(parent) {
    setBackground(this, color);
    setAlignment(Qt::AlignCenter);
}

void Panel::setFlatEdge() {
    m_flatEdge = true;
    setContentsMargins(2, 2, 2, 2);
}

void Panel::paintEvent(QPaintEvent* e) {
    QLabel::paintEvent(e);
    if (!m_flatEdge)
        return;
    // Two flat lines in the button-shadow colour round the client area.
    QPainter p(this);
    p.setPen(Qt::NoPen);
    p.setBrush(toQColor(uptake::clBtnShadow));
    const int w = width(), h = height();
    // Top and bottom strips span the full width; the side strips fit between them so no corner is
    // drawn twice. For 75 x 24 this leaves a 71 x 20 interior.
    p.drawRect(0, 0, w, 2);
    p.drawRect(0, h - 2, w, 2);
    p.drawRect(0, 2, 2, h - 4);
    p.drawRect(w - 2, 2, 2, h - 4);
}

void Panel::setLoweredBevel() {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
}

Shape::Shape(QWidget* parent, uptake::Color fill) : QWidget(parent), m_fill(fill) {}

void Shape::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(Qt::black);
    p.setBrush(toQColor(m_fill));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

RadioGroup::RadioGroup(QWidget* parent, const QString& caption, int itemIndex) : QGroupBox(caption, parent) {
    const char* items[] = {"R", "G", "B"};
    for (int i = 0; i < 3; ++i) {
        auto* b = new QRadioButton(QString::fromLatin1(items[i]), this);
        // Ids 0 to 2 equal the item indices, so itemIndex() returns the checked id directly, or -1
        // when none is checked.
        m_group.addButton(b, i);
    }
    m_group.button(itemIndex)->setChecked(true);
}

void RadioGroup::setItemIndex(int i) {
    // An index without a button is ignored.
    if (auto* b = m_group.button(i))
        b->setChecked(true);
}

void RadioGroup::resizeEvent(QResizeEvent*) {
    // Three columns across the client area below the caption.
    const int top = 16, colWidth = (width() - 8) / 3;
    for (int i = 0; i < 3; ++i)
        m_group.button(i)->setGeometry(4 + i * colWidth, top, colWidth, 17);
}
