#include "analysis/workbench.h"

#include "analysis/counts.h"
#include "analysis/masking.h"
#include "pipeline/picture.h"
#include "pipeline/render.h"

#include <array>
#include <exception>
#include <optional>
#include <utility>

namespace uptake {

void Workbench::analyseFile(const std::string& path, const Settings& s, Figures* figures) {
    // Decoded beside the picture on show, which a refused file leaves as it is.
    m_loader.load(path, m_nextPicture);
    std::swap(images.picture, m_nextPicture);
    analyseShown(s, figures);
}

void Workbench::analysePicture(BmpBuffer picture, const Settings& s, Figures* figures) {
    images.picture = std::move(picture);
    analyseShown(s, figures);
}

void Workbench::analyseShown(const Settings& s, Figures* figures) {
    pixelOffset = images.picture.pixelDataOffset();
    // The rule: separation, then renderRed, renderGreen and renderBlue, which runs the
    // green chain again and makes the composite four times in all. When every curve has
    // a table and the picture has the working size, one pass gives what that sequence
    // leaves: each display and the composite depend only on the picture and the tables,
    // and the curves only on the settings. A flat curve stops the sequence part-way, so
    // then it runs step by step, leaving what it leaves and throwing what it throws.
    std::optional<std::array<TransferTable, 3>> tables;
    const BmpBuffer& picture = images.picture;
    if (picture.width() == kWorkingSize && picture.height() == kWorkingSize && picture.length() == kWorkingLength &&
        pixelOffset == kHeaderBytes) {
        try {
            tables = std::array<TransferTable, 3>{transferTable(s.red), transferTable(s.green), transferTable(s.blue)};
        } catch (const std::exception&) {
            tables.reset();
        }
    }
    if (!tables) {
        images.composite = images.picture;
        separateChannel(images.picture, Channel::Red, s.sugarChannel, images.rawRed);
        images.redDisplay = images.rawRed;
        separateChannel(images.picture, Channel::Green, s.calceinChannel, images.rawGreen);
        images.greenDisplay = images.rawGreen;
        separateChannel(images.picture, Channel::Blue, s.nucleiChannel, images.rawBlue);
        images.blueDisplay = images.rawBlue;
        renderRed(s);
        renderGreen(s);
        renderBlue(s, figures);
        return;
    }
    const auto& [red, green, blue] = *tables;
    separateAndRender(images.picture, {s.sugarChannel, s.calceinChannel, s.nucleiChannel}, {red, green, blue}, images);
    drawCurveOnce(images.redCurve, m_drawnCurves[0], red, s.red);
    drawCurveOnce(images.greenCurve, m_drawnCurves[1], green, s.green);
    drawCurveOnce(images.blueCurve, m_drawnCurves[2], blue, s.blue);
    // The counts stand for the chains of the rule, which this pass has done the work of.
    ++runs.red;
    runs.green += 2;
    ++runs.blue;
    if (s.lookForNuclei)
        searchNuclei(s, figures);
}

void Workbench::drawCurveOnce(Canvas& curve, DrawnCurve& drawn, const TransferTable& table, const CurveSettings& c) {
    // The curve depends only on the table and the two points; the image is compared as
    // well, so that one changed from outside since is drawn again.
    if (drawn.table == table && drawn.black == c.black && drawn.full == c.full && curve == drawn.image)
        return;
    drawCurve(curve, table, c.black, c.full, kCurveWidth, kCurveHeight);
    drawn = DrawnCurve{table, c.black, c.full, curve};
}

TransferTable Workbench::curveTable(const CurveSettings& c, Canvas& curve) {
    TransferTable tt = transferTable(c);
    drawCurve(curve, tt, c.black, c.full, kCurveWidth, kCurveHeight);
    return tt;
}

void Workbench::makeComposite() {
    combineDisplays(images.redDisplay, images.greenDisplay, images.blueDisplay, images.composite);
}

void Workbench::renderRed(const Settings& s) {
    ++runs.red;
    const TransferTable tt = curveTable(s.red, images.redCurve);
    renderChannel(images.rawRed, tt, Channel::Red, images.redDisplay);
    makeComposite();
}

void Workbench::renderGreen(const Settings& s) {
    ++runs.green;
    const TransferTable tt = curveTable(s.green, images.greenCurve);
    renderChannel(images.rawGreen, tt, Channel::Green, images.greenDisplay);
    makeComposite();
}

void Workbench::renderBlue(const Settings& s, Figures* figures) {
    ++runs.blue;
    const TransferTable tt = curveTable(s.blue, images.blueCurve);
    renderChannel(images.rawBlue, tt, Channel::Blue, images.blueDisplay);
    renderGreen(s);
    makeComposite();
    if (s.lookForNuclei)
        searchNuclei(s, figures);
}

void Workbench::searchNuclei(const Settings& s, Figures* figures) {
    ++runs.search;
    BmpBuffer& work = m_searchWork; // the copy reuses the memory of the last search's copy
    nuclei = uptake::findAndColourNuclei(images.blueDisplay, work, pixelOffset, s.nucMin, s.nucDiscrim, s.nucMax);
    if (figures) {
        figures->set(Figure::ViableNuclei, nuclei.viableEstimate);
        figures->share = Figures::ViableShare{nuclei.viableEstimate, static_cast<int64_t>(nuclei.smallSeeds.size())};
    }
    // The blue display shows the classes only when a small area or a viable nucleus was
    // found.
    if (!nuclei.smallSeeds.empty() || !nuclei.viableSeeds.empty())
        std::swap(images.blueDisplay, work);
    if (!nuclei.viableSeeds.empty()) {
        maskNeurites(s);
        countPixels(s, figures);
        if (s.blackenInRed)
            blankRedDisplay();
    }
}

void Workbench::maskNeurites(const Settings& s) {
    // Only "Blacken in Red" shows the blanked red display; without it the copy of the red
    // display and its blanking are left out, and the green display ends the same.
    if (!s.blackenInRed) {
        redBlanked = BmpBuffer();
        blankNucleusRingsInGreen(images.greenDisplay, nuclei.viablePixels, nuclei.smallPixels, s.nucExtra,
                                 s.smallAreas, pixelOffset);
        return;
    }
    redBlanked = images.redDisplay;
    blankNucleusRings(images.greenDisplay, redBlanked, nuclei.viablePixels, nuclei.smallPixels, s.nucExtra, s.smallAreas, pixelOffset);
}

void Workbench::blankRedDisplay() {
    images.redDisplay = redBlanked;
}

void Workbench::countPixels(const Settings& s, Figures* figures) {
    ++runs.counts;
    const PixelCounts c =
        tallyPixels(images.redDisplay, images.greenDisplay, images.rawGreen, images.rawRed, s.green.black, pixelOffset);
    if (figures) {
        figures->set(Figure::GreenPixels, c.allGreen);
        figures->set(Figure::NeuriteGreenPixels, c.neuriteGreen);
        figures->set(Figure::RedPixels, c.red);
        figures->set(Figure::RedInNeurites, c.both);
    }
    // The first division fails for viableEstimate 0, before any per-cell panel changes.
    const int64_t area = perCell(c.neuriteGreen, nuclei.viableEstimate);
    const int64_t redPN = perCell(c.both, nuclei.viableEstimate);
    const int64_t redInt = perCell(c.redIntensity, nuclei.viableEstimate);
    const int64_t neurRedInt = perCell(c.neuriteRedIntensity, nuclei.viableEstimate);
    if (figures) {
        figures->set(Figure::NeuriteAreaPerCell, area);
        figures->set(Figure::RedInNeuritesPerCell, redPN);
        figures->set(Figure::RedIntensityPerCell, redInt);
        figures->set(Figure::NeuriteRedIntensityPerCell, neurRedInt);
    }
}

} // namespace uptake
