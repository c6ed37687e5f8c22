#include "analysis/nuclei.h"
#include <stdexcept>
// Being written.
namespace uptake {
int64_t FillTheNuc(BmpBuffer&, int64_t, aoi&, int64_t) { throw std::logic_error("not built yet"); }
NucleusSearch searchNuclei(BmpBuffer&, int64_t, int, int, int) { throw std::logic_error("not built yet"); }
void recolourSmallAreas(BmpBuffer&, const aoi&) { throw std::logic_error("not built yet"); }
void recolourViable(BmpBuffer&, const aoi&) { throw std::logic_error("not built yet"); }
std::string viablePercentageFormula(int, std::size_t) { throw std::logic_error("not built yet"); }
}
