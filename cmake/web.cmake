# Builds the pages with Vite and compiles web/dist into the executable as a compressed Qt
# resource under ":/web", so the app needs no files beside it.
find_program(NPM_EXECUTABLE npm REQUIRED)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core)
set(BRIVEL_WEB_DIR ${PROJECT_SOURCE_DIR}/web)
file(GLOB_RECURSE BRIVEL_WEB_INPUTS CONFIGURE_DEPENDS
     ${BRIVEL_WEB_DIR}/src/* ${BRIVEL_WEB_DIR}/config/*
     ${BRIVEL_WEB_DIR}/*.html ${BRIVEL_WEB_DIR}/package.json ${BRIVEL_WEB_DIR}/package-lock.json
     ${BRIVEL_WEB_DIR}/vite.config.* ${BRIVEL_WEB_DIR}/tsconfig*.json)
set(BRIVEL_WEB_QRC ${CMAKE_BINARY_DIR}/web/web.qrc)
set(BRIVEL_WEB_CPP ${CMAKE_BINARY_DIR}/web/qrc_web.cpp)
add_custom_command(
  OUTPUT ${BRIVEL_WEB_CPP}
  COMMAND ${NPM_EXECUTABLE} run build --silent
  COMMAND ${CMAKE_COMMAND} -DDIST=${BRIVEL_WEB_DIR}/dist -DQRC=${BRIVEL_WEB_QRC} -P ${PROJECT_SOURCE_DIR}/cmake/write_web_qrc.cmake
  COMMAND Qt6::rcc --name web --compress-algo zlib --threshold 0 -o ${BRIVEL_WEB_CPP} ${BRIVEL_WEB_QRC}
  WORKING_DIRECTORY ${BRIVEL_WEB_DIR}
  DEPENDS ${BRIVEL_WEB_INPUTS} ${PROJECT_SOURCE_DIR}/cmake/write_web_qrc.cmake
  COMMENT "Building the pages"
  VERBATIM)
set(BRIVEL_WEB_RESOURCES ${BRIVEL_WEB_CPP})
