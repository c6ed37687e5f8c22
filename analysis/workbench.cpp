#include "analysis/workbench.h"

#include "analysis/counts.h"
#include "analysis/masking.h"
#include "pipeline/picture.h"
#include "pipeline/render.h"

namespace uptake {

void Workbench::LoadPict(const std::string& path, const Settings& s, RowFigures* row) {
    LoadDecoded(loadPicture(path), s, row);
}

void Workbench::LoadDecoded(BmpBuffer picture, const Settings& s, RowFigures* row) {
    images.Image8 = std::move(picture);
    bmpoffset = images.Image8.pixelDataOffset();
    images.Image4 = images.Image8;
    separateChannel(images.Image8, Channel::Red, s.sugarChannel, images.Image5);
    images.Image1 = images.Image5;
    separateChannel(images.Image8, Channel::Green, s.calceinChannel, images.Image6);
    images.Image2 = images.Image6;
    separateChannel(images.Image8, Channel::Blue, s.nucleiChannel, images.Image7);
    images.Image3 = images.Image7;
    adjustRED(s);
    adjustGREEN(s);
    adjustBLUE(s, row);
}

TransferTable Workbench::DoTheGraphs(const CurveSettings& c, Canvas& opp) {
    TransferTable tt = transferTable(c);
    drawCurve(opp, tt, c.black, c.full, kCurveWidth, kCurveHeight);
    return tt;
}

void Workbench::MakeCombi() {
    makeCombi(images.Image1, images.Image2, images.Image3, images.Image4);
}

void Workbench::adjustRED(const Settings& s) {
    ++runs.red;
    const TransferTable tt = DoTheGraphs(s.red, images.Image9);
    renderChannel(images.Image5, tt, Channel::Red, images.Image1);
    MakeCombi();
}

void Workbench::adjustGREEN(const Settings& s) {
    ++runs.green;
    const TransferTable tt = DoTheGraphs(s.green, images.Image10);
    renderChannel(images.Image6, tt, Channel::Green, images.Image2);
    MakeCombi();
}

void Workbench::adjustBLUE(const Settings& s, RowFigures* row) {
    ++runs.blue;
    const TransferTable tt = DoTheGraphs(s.blue, images.Image11);
    renderChannel(images.Image7, tt, Channel::Blue, images.Image3);
    adjustGREEN(s);
    MakeCombi();
    if (s.lookForNuclei)
        LookForNucs(s, row);
}

void Workbench::LookForNucs(const Settings& s, RowFigures* row) {
    ++runs.search;
    BmpBuffer work = images.Image3;
    nuc = searchNuclei(work, bmpoffset, s.nucMin, s.nucDiscrim, s.nucMax);
    if (row) {
        row->nuctxt = std::to_string(nuc.nuccount);
        row->alivenuctxt = viablePercentageFormula(nuc.nuccount, nuc.smallpos.size());
    }
    // The blue display shows the classes only when a small area or a viable nucleus was
    // found; nothing reads it between the two recolourings, so it is stored once.
    if (!nuc.smallpos.empty())
        recolourSmallAreas(work, nuc.smallpos);
    if (!nuc.nucpos.empty())
        recolourViable(work, nuc.nucpos);
    if (!nuc.smallpos.empty() || !nuc.nucpos.empty())
        images.Image3 = std::move(work);
    if (!nuc.nucpos.empty()) {
        DoTheGreenCircle(s);
        CountThePixs(s, row);
        if (s.blackenInRed)
            DoTheRedCircle();
    }
}

void Workbench::DoTheGreenCircle(const Settings& s) {
    redsave = images.Image1;
    doTheGreenCircle(images.Image2, redsave, nuc.nucpix, nuc.smallpix, s.nucExtra, s.smallAreas, bmpoffset);
}

void Workbench::DoTheRedCircle() {
    images.Image1 = redsave;
}

void Workbench::CountThePixs(const Settings& s, RowFigures* row) {
    ++runs.counts;
    const PixelCounts c =
        countThePixs(images.Image1, images.Image2, images.Image6, images.Image5, s.green.black, bmpoffset);
    if (row) {
        row->celgrntxt = std::to_string(c.allGreen);
        row->neurgrntxt = std::to_string(c.neuriteGreen);
        row->celredtxt = std::to_string(c.red);
        row->neurredtxt = std::to_string(c.both);
    }
    // The first division fails for nuccount 0, before any per-cell panel changes.
    const int64_t area = perCell(c.neuriteGreen, nuc.nuccount);
    const int64_t redPN = perCell(c.both, nuc.nuccount);
    const int64_t redInt = perCell(c.redIntensity, nuc.nuccount);
    const int64_t neurRedInt = perCell(c.neuriteRedIntensity, nuc.nuccount);
    if (row) {
        row->neurareatxt = std::to_string(area);
        row->neurredPNtxt = std::to_string(redPN);
        row->celredinttxt = std::to_string(redInt);
        row->neurredinttxt = std::to_string(neurRedInt);
    }
}

} // namespace uptake
