#include "analysis/workbench.h"

#include "analysis/counts.h"
#include "analysis/masking.h"
#include "pipeline/picture.h"
#include "pipeline/render.h"

namespace uptake {

void Workbench::analyseFile(const std::string& path, const Settings& s, Figures* figures) {
    analysePicture(loadPicture(path), s, figures);
}

void Workbench::analysePicture(BmpBuffer picture, const Settings& s, Figures* figures) {
    images.picture = std::move(picture);
    pixelOffset = images.picture.pixelDataOffset();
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
    BmpBuffer work = images.blueDisplay;
    nuclei = uptake::findNuclei(work, pixelOffset, s.nucMin, s.nucDiscrim, s.nucMax);
    if (figures) {
        figures->set(Figure::ViableNuclei, nuclei.viableEstimate);
        figures->share = Figures::ViableShare{nuclei.viableEstimate, static_cast<int64_t>(nuclei.smallSeeds.size())};
    }
    // The blue display shows the classes only when a small area or a viable nucleus was
    // found; nothing reads it between the two recolourings, so it is stored once.
    if (!nuclei.smallSeeds.empty())
        recolourSmallAreas(work, nuclei.smallSeeds);
    if (!nuclei.viableSeeds.empty())
        recolourViable(work, nuclei.viableSeeds);
    if (!nuclei.smallSeeds.empty() || !nuclei.viableSeeds.empty())
        images.blueDisplay = std::move(work);
    if (!nuclei.viableSeeds.empty()) {
        maskNeurites(s);
        countPixels(s, figures);
        if (s.blackenInRed)
            blankRedDisplay();
    }
}

void Workbench::maskNeurites(const Settings& s) {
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
