#pragma once
// The quality-control report: one self-contained HTML page (pictures embedded, no
// network, no external script or font) with a contact sheet of every picture, the
// pictures whose figures stand out from their group, the figures table, plate heat maps
// and each picture's nucleus sizes.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "analysis/nuclei.h"
#include "analysis/workbench.h"
#include "report/results.h"
#include "watershed/watershed.h"

namespace uptake {

inline constexpr int kSizeClasses = 40;       // of 100 pixels each, as the nucleus search bins them
inline constexpr int kThumbnailSide = 160;    // contact-sheet thumbnails
// JPEG quality of thumbnails and views: the page keeps to about 150 KB a picture, so that
// a plate of 384 pictures stays a file a browser opens at once.
inline constexpr int kThumbnailQuality = 60;
inline constexpr int kViewQuality = 45;

// How many areas of each 100-pixel size class the search found, viable and small apart
// (an area's size is its pixel list plus its seed); areas of 4000 pixels or more count
// in the last class.
struct SizeClasses {
    std::array<int, kSizeClasses> viable{};
    std::array<int, kSizeClasses> small{};
};
SizeClasses sizeClasses(const NucleusSearch& search);

// The pictures the report shows of one analysed picture, as JPEG files.
struct ReportViews {
    std::vector<uint8_t> thumbnail; // the overlay at kThumbnailSide
    std::vector<uint8_t> overlay;   // the composite with the nuclei coloured by class, 512 x 512
    std::vector<uint8_t> red, green; // grey: the displays' one channel, tinted on the page
    std::vector<uint8_t> blue;
    std::vector<uint8_t> watershed; // empty unless asked for
};

// The composite with every pixel of a classified area painted in its class colour, as
// the blue display shows it after a search (red viable, lime small, yellow excluded);
// all other pixels as in the composite.
BmpBuffer classOverlay(const BmpBuffer& composite, const BmpBuffer& classifiedBlue);

// The views of the picture on the workbench after a load; searched says whether the
// blue display holds the classes. With grids, also the watershed of the composite.
ReportViews reportViews(const Workbench& wb, bool searched, WatershedGrids* grids);

// A BMP buffer as a JPEG file, scaled (smoothly) to side x side when side > 0; in colour,
// or, for lane 0, 1 or 2, the grey picture of that byte of each pixel (blue, green, red).
std::vector<uint8_t> encodeJpeg(const BmpBuffer& b, int side, int quality, int lane = -1);

struct ReportPicture {
    PictureResult result;
    std::string folder;                         // with its trailing delimiter
    std::optional<SizeClasses> sizes;           // when the search ran
    ReportViews views;
};

struct ReportInput {
    std::string created;     // date and time of the run, as shown
    std::string commandLine; // how the report was made
    Settings settings;
    std::vector<ReportPicture> pictures; // in listing order
};

// The figures the outlier rule looks at, and the rule's factor: a value further than
// kOutlierFactor scaled median absolute deviations (1.4826 x MAD) from its group's median
// is flagged. Groups are plates when the names give one, else folders.
inline constexpr double kOutlierFactor = 3.0;
inline constexpr double kMadScale = 1.4826;

struct Outlier {
    std::size_t picture;  // index into ReportInput::pictures
    std::string figure;   // the figure's caption
    double value, median, scaledMad;
};
// Every flagged value, in picture order. A group's scaled MAD of 0 (more than half its
// values equal) falls back to 1.2533 x the mean absolute deviation; when that is 0 too,
// nothing in the group is flagged. Groups of fewer than three pictures flag nothing.
std::vector<Outlier> findOutliers(const ReportInput& in);

// The whole page.
std::string htmlReport(const ReportInput& in);

} // namespace uptake
