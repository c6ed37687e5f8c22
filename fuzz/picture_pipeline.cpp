/*
 * Runs one input through every stage and turns each broken expectation into a std::logic_error. A
 * PictureError ends the run early as a refusal. Otherwise the picture must load the same way three
 * times and be a 512 x 512 working buffer. It is then analysed and the watershed runs on a copy of
 * the composite. Finally the composite is written to a file and read back. A FloatError from the
 * analysis is recorded, and the later stages still run.
 */
#include "fuzz/picture_pipeline.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "analysis/workbench.h"
#include "pipeline/errors.h"
#include "pipeline/picture.h"
#include "report/snapshot.h"
#include "watershed/watershed.h"

namespace uptake::fuzz {
namespace {

void require(bool ok, const std::string& what) {
    if (!ok)
        throw std::logic_error(what);
}

std::vector<uint8_t> readWhole(const std::string& path) {
    // std::filesystem::file_size throws std::filesystem::filesystem_error when the file cannot be
    // sized; a short read afterwards becomes a logic_error like the other checks.
    std::vector<uint8_t> bytes(static_cast<std::size_t>(std::filesystem::file_size(path)));
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.gcount() != static_cast<std::streamsize>(bytes.size()))
        throw std::logic_error("cannot read back " + path);
    return bytes;
}

} // namespace

PipelineRun runWholePipeline(std::span<const uint8_t> bytes, const std::string& name, const std::string& folder) {
    PipelineRun run;
    BmpBuffer picture;
    try {
        picture = loadPictureFromBytes(bytes, name);
    } catch (const PictureError& e) {
        run.refusal = e.what();
        // A refusal that does not mention the picture's name is itself a fault, not an accepted
        // outcome.
        require(run.refusal.find(name) != std::string::npos, "the refusal does not name the picture: " + run.refusal);
        return run;
    }
    run.decoded = true;
    // A reader that leaves pixels unwritten shows up as two loads that differ; the fast
    // PNG path must give what the general decoder gives.
    require(loadPictureFromBytes(bytes, name) == picture, "two loads of the same bytes differ");
    // The defaulted BmpBuffer equality compares bytes, width and height, so this load with false
    // as third argument must match the first one exactly.
    require(loadPictureFromBytes(bytes, name, false) == picture, "the fast PNG path and the general decoder differ");
    require(picture.width() == kWorkingSize && picture.height() == kWorkingSize &&
                picture.length() == kWorkingLength && picture.pixelDataOffset() == kHeaderBytes,
            "the decoded picture is not a 512 x 512 working buffer");

    Settings s;
    s.lookForNuclei = true;
    s.blackenInRed = true;
    Workbench wb;
    // Only FloatError is caught here; any other exception leaves runWholePipeline and reaches the
    // caller.
    try {
        wb.analysePicture(std::move(picture), s, &run.figures);
    } catch (const FloatError& e) {
        run.floatError = e.what();
    }
    run.viableNuclei = wb.nuclei.viableSeeds.size();
    const BmpBuffer& composite = wb.images.composite;
    require(composite.length() == kWorkingLength, "the composite is not a 512 x 512 working buffer");

    BmpBuffer shed = composite;
    WatershedGrids grids;
    watershed(shed, wb.nuclei.viableSeeds, grids);
    require(shed.length() == composite.length(), "the watershed changed the composite's length");
    // Positions are 1-based, so 1..kHeaderBytes covers exactly the 54 header bytes.
    for (int64_t p = 1; p <= kHeaderBytes; ++p)
        require(shed.at(p) == composite.at(p), "the watershed changed the composite's header");

    std::string dir = folder;
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    const std::string file = compositeFilePath(dir, 0);
    writeFileAtomically(file, composite.bytes());
    const bool same = readWhole(file) == composite.bytes();
    // The file is removed before the check, so a mismatch does not leave it behind in folder.
    std::filesystem::remove(file);
    require(same, "the composite file differs from the composite");
    return run;
}

} // namespace uptake::fuzz
