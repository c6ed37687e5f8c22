#pragma once
// The window's building blocks: views that show BMP buffers and curve images, coloured
// panels, and the channel-assignment radio groups.
#include <QButtonGroup>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QWidget>

#include "pipeline/bmp_buffer.h"
#include "pipeline/canvas.h"

QColor toQColor(uptake::Color c);
void setBackground(QWidget* w, uptake::Color c);
void setTextColor(QWidget* w, uptake::Color c);
// A dark mark on a light indicator, whatever colour the caption has: a white caption
// colour would otherwise draw the tick or dot white on white.
void darkIndicator(QWidget* w);

// Shows a BMP buffer or a curve image owned elsewhere, stretched to the view's size.
// The view keeps only a pointer; refresh() repaints after the picture changed.
class ImageView : public QWidget {
public:
    explicit ImageView(QWidget* parent) : QWidget(parent) {}
    void showBuffer(const uptake::BmpBuffer* b);
    void showCanvas(const uptake::Canvas* c);
    void showImage(const QImage& image); // a picture of the view's own (the splash)
    void refresh();
    const QImage& shownImage() const { return m_image; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    const uptake::BmpBuffer* m_buffer = nullptr;
    const uptake::Canvas* m_canvas = nullptr;
    QImage m_image;
};

// A panel: a coloured rectangle with an optional caption centred both ways.
class Panel : public QLabel {
public:
    Panel(QWidget* parent, uptake::Color color);
    // The flat two-pixel edge of the figure panels (client area 71 x 20 in 75 x 24).
    void setFlatEdge();
    // The lowered inner bevel of the masking settings' frame.
    void setLoweredBevel();

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    bool m_flatEdge = false;
};

// A filled square of the legend.
class Shape : public QWidget {
public:
    Shape(QWidget* parent, uptake::Color fill);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    uptake::Color m_fill;
};

// A captioned group of the three items "R", "G", "B" in three columns.
class RadioGroup : public QGroupBox {
public:
    RadioGroup(QWidget* parent, const QString& caption, int itemIndex);
    int itemIndex() const { return m_group.checkedId(); }
    void setItemIndex(int i);
    QButtonGroup& group() { return m_group; }
    QAbstractButton* item(int i) const { return m_group.button(i); }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    QButtonGroup m_group;
};
