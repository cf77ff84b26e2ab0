# The language components apply packs read by the common library.
target_link_libraries(${SV_TARGET} PUBLIC sv_common)
