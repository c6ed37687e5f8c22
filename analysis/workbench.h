#pragma once
// The picture on show and the chains that rebuild it: decoding and separation, the three
// channel chains, the nucleus search, the neurite masking and the pixel counts. The
// window and the batch command drive the same object, so both give the same figures.
#include <array>
#include <string>

#include "analysis/figures.h"
#include "analysis/nuclei.h"
#include "pipeline/image_set.h"
#include "pipeline/picture.h"
#include "pipeline/settings.h"
#include "pipeline/transfer.h"

namespace uptake {

class Workbench {
public:
    ImageSet images;
    int64_t pixelOffset = 0; // pixel-data offset of the picture on show
    NucleusSearch nuclei;    // results of the last nucleus search
    // The red display with the blanking of the last masking, made only with "Blacken in
    // Red" (the one step that shows it); empty after a masking without it.
    BmpBuffer redBlanked;

    // How often each chain ran since construction; the window's tests read them.
    struct Runs {
        int red = 0, green = 0, blue = 0, search = 0, counts = 0;
    } runs;

    bool hasPicture() const { return !images.picture.empty(); }

    // Every call that can compute figures takes the row's figures: it sets the figures it
    // computes and leaves the others as they are, also when it fails part-way (the counts
    // are set before a per-cell division fails). figures may be null.

    // Decodes path and separates its stains into the raw channel images and displays,
    // then runs renderRed, renderGreen and renderBlue. A file that cannot be decoded
    // changes nothing.
    void analyseFile(const std::string& path, const Settings& s, Figures* figures);
    // The same from an already decoded working-size picture.
    void analysePicture(BmpBuffer picture, const Settings& s, Figures* figures);

    // Table and curve of one channel; throws FloatError on a flat curve.
    static TransferTable curveTable(const CurveSettings& c, Canvas& curve);

    // The red and green chains: table, curve, display and composite.
    void renderRed(const Settings& s);
    void renderGreen(const Settings& s);
    // Blue chain, then the whole green chain, the composite again and, with
    // "Look for nuclei", the nucleus search.
    void renderBlue(const Settings& s, Figures* figures);

    // Classifies and colours the areas of the blue display; with a viable nucleus, masks
    // the neurites, counts the pixels and, with "Blacken in Red", blanks the red display.
    void searchNuclei(const Settings& s, Figures* figures);
    // Blanks the nuclei and their rings in the green display and, with "Blacken in Red",
    // in redBlanked, a copy of the red display.
    void maskNeurites(const Settings& s);
    // The red display becomes redBlanked (after a masking with "Blacken in Red").
    void blankRedDisplay();
    // The eight pixel figures; throws FloatError when the estimate of viable nuclei is 0.
    void countPixels(const Settings& s, Figures* figures);
    void makeComposite();

private:
    // The load's chains on images.picture: separation, displays, curves, composite and
    // the search, as analysePicture describes.
    void analyseShown(const Settings& s, Figures* figures);

    // Memory kept from one picture to the next, so that a run of pictures allocates
    // little after the first: the loader's file and row buffers, the picture being
    // decoded (the one shown before, once a load succeeds) and the search's work copy.
    PictureLoader m_loader;
    BmpBuffer m_nextPicture;
    BmpBuffer m_searchWork;

    // The last curve drawn into each curve image by the load, with what it was drawn from:
    // a run of pictures with the same settings draws each curve once.
    struct DrawnCurve {
        TransferTable table{};
        int black = -1, full = -1;
        Canvas image;
    };
    std::array<DrawnCurve, 3> m_drawnCurves;
    void drawCurveOnce(Canvas& curve, DrawnCurve& drawn, const TransferTable& table, const CurveSettings& c);
};

} // namespace uptake
