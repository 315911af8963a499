# find_package(Korvanel): the imported executable Korvanel::Korvanel, the
# version in Korvanel_VERSION (from KorvanelConfigVersion.cmake), and
# korvanel_add_images (KorvanelImages.cmake).
include("${CMAKE_CURRENT_LIST_DIR}/KorvanelTargets.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/KorvanelImages.cmake")
