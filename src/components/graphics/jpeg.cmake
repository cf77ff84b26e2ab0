# JPEG pictures are decoded by libjpeg-turbo, linked.
find_package(JPEG REQUIRED)
target_link_libraries(${SV_TARGET} PUBLIC JPEG::JPEG)
