#include "analysis/masking.h"
#include <stdexcept>
// Being written.
namespace uptake {
void doTheGreenCircle(BmpBuffer&, BmpBuffer&, const std::vector<aoi>&, const std::vector<aoi>&, int, bool, int64_t) { throw std::logic_error("not built yet"); }
}
