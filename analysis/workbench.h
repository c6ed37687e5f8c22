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
    int64_t bmpoffset = 0;   // pixel-data offset of the picture on show
    NucleusSearch nuc;       // results of the last nucleus search
    BmpBuffer redsave;       // red display with the blanking of the last masking

    // How often each chain ran since construction; the window's tests read them.
    struct Runs {
        int red = 0, green = 0, blue = 0, search = 0, counts = 0;
    } runs;

    bool hasPicture() const { return !images.Image8.empty(); }

    // Decodes path and separates its stains into the raw channel images and displays,
    // then runs adjustRED, adjustGREEN and adjustBLUE. A file that cannot be decoded
    // changes nothing. row receives the figures (none are written when it is null).
    void LoadPict(const std::string& path, const Settings& s, RowFigures* row);
    // The same from an already decoded working-size picture.
    void LoadDecoded(BmpBuffer picture, const Settings& s, RowFigures* row);

    // Table and curve of one channel; throws FloatError on a flat curve.
    static TransferTable DoTheGraphs(const CurveSettings& c, Canvas& opp);

    void adjustRED(const Settings& s);
    void adjustGREEN(const Settings& s);
    // Blue chain, then the whole green chain, the composite again and, with
    // "Look for nuclei", the nucleus search.
    void adjustBLUE(const Settings& s, RowFigures* row);

    void LookForNucs(const Settings& s, RowFigures* row);
    void DoTheGreenCircle(const Settings& s);
    void DoTheRedCircle();
    void CountThePixs(const Settings& s, RowFigures* row);
    void MakeCombi();
};

} // namespace uptake
