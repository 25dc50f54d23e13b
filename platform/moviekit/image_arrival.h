// Pictures a movie names before their files can be read (a thumbnail still
// streaming in) show nothing until the game says the file has arrived.
#ifndef ZANVIL_PLATFORM_MOVIEKIT_IMAGE_ARRIVAL_H_
#define ZANVIL_PLATFORM_MOVIEKIT_IMAGE_ARRIVAL_H_

#include <string>

namespace platform::moviekit {

// Every loaded movie's picture that names `url` and could not be opened
// opens it again; pictures already showing it are left as they are.
void ImageArrived(const std::string& url);

}  // namespace platform::moviekit

#endif  // ZANVIL_PLATFORM_MOVIEKIT_IMAGE_ARRIVAL_H_
