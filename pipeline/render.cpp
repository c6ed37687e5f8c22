#include "pipeline/render.h"
// Being written.
namespace uptake {
void renderChannel(const BmpBuffer&, const TransferTable&, Channel, BmpBuffer&) { throw std::logic_error("not built yet"); }
void makeCombi(const BmpBuffer&, const BmpBuffer&, const BmpBuffer&, BmpBuffer&) { throw std::logic_error("not built yet"); }
}
