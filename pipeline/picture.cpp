#include "pipeline/picture.h"
namespace uptake {
BmpBuffer loadPicture(const std::string&) { throw PictureError("not built yet"); }
void separateChannel(const BmpBuffer&, Channel, FileChannel, BmpBuffer&) { throw PictureError("not built yet"); }
}
