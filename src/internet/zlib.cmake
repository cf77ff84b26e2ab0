# The HTTP client's gzip and deflate content decoders use zlib.
find_package(ZLIB REQUIRED)
target_link_libraries(${SV_TARGET} PUBLIC ZLIB::ZLIB)
