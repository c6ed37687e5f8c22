#pragma once
// The picture on show and the chains that rebuild it: decoding and separation, the three
// channel chains, the nucleus search, the neurite masking and the pixel counts. The
// window and the batch command drive the same object, so both give the same figures.
#include <string>

#include "analysis/figures.h"
#include "analysis/nuclei.h"
#include "pipeline/image_set.h"
#include "pipeline/settings.h"
#include "pipeline/transfer.h"

namespace uptake {

class Workbench {
public:
    ImageSet images;
    int64_t pixelOffset = 0;   // pixel-data offset of the picture on show
    NucleusSearch nuclei;       // results of the last nucleus search
    BmpBuffer redBlanked;       // red display with the blanking of the last masking

    // How often each chain ran since construction; the window's tests read them.
    struct Runs {
        int red = 0, green = 0, blue = 0, search = 0, counts = 0;
    } runs;

    bool hasPicture() const { return !images.picture.empty(); }

    // Decodes path and separates its stains into the raw channel images and displays,
    // then runs renderRed, renderGreen and renderBlue. A file that cannot be decoded
    // changes nothing. row receives the figures (none are written when it is null).
    void analyseFile(const std::string& path, const Settings& s, RowFigures* row);
    // The same from an already decoded working-size picture.
    void analysePicture(BmpBuffer picture, const Settings& s, RowFigures* row);

    // Table and curve of one channel; throws FloatError on a flat curve.
    static TransferTable curveTable(const CurveSettings& c, Canvas& opp);

    void renderRed(const Settings& s);
    void renderGreen(const Settings& s);
    // Blue chain, then the whole green chain, the composite again and, with
    // "Look for nuclei", the nucleus search.
    void renderBlue(const Settings& s, RowFigures* row);

    void searchNuclei(const Settings& s, RowFigures* row);
    void maskNeurites(const Settings& s);
    void blankRedDisplay();
    void countPixels(const Settings& s, RowFigures* row);
    void makeComposite();
};

} // namespace uptake
