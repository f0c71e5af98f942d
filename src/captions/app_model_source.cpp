// Alone in its file so that a test build of the app can link another source in its place.
#include "captions/caption_model.h"

namespace brivel::captions {

ModelSource app_model_source() { return production_model_source(); }

}  // namespace brivel::captions
