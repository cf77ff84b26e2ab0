# The ID3v2 reader inflates compressed frames with zlib.
find_package(ZLIB REQUIRED)
target_link_libraries(${SV_TARGET} PUBLIC ZLIB::ZLIB)
