#include "watershed/watershed.h"
#include <stdexcept>
// Being written.
namespace uptake {
WatershedGrids& watershedGrids() { static WatershedGrids g; return g; }
void Watershed(BmpBuffer&, const aoi&, WatershedGrids&) { throw std::logic_error("not built yet"); }
}
