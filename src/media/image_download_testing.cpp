/*
 * Sets the atomic flag that download_image reads before it accepts plain http.
 */
#include "media/image_download_testing.hpp"

namespace velmora::media {

void testing_hook::allow_loopback_http_downloads(bool allow) {
    testing_state::loopback_http_allowed.store(allow);
}

}  // namespace velmora::media
