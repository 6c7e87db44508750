# M-Bus link and application layers: frames, record decoding, value
# information and record texts. Pure code; the FLAG driver links it too.
add_library(mbus_proto STATIC
  ${CMAKE_CURRENT_LIST_DIR}/un_mbus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/un_mbusvif.cpp
  ${CMAKE_CURRENT_LIST_DIR}/un_mbustexts.cpp)
target_link_libraries(mbus_proto PUBLIC mrapi)

find_package(pugixml REQUIRED)
set(VTR_MBUS_FRAMES_DIR ${CMAKE_SOURCE_DIR}/testdata/mbus/frames)
vtr_add_test(un_mbusTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/un_mbusTest.cpp LIBS mbus_proto)
vtr_add_test(un_mbusvifTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/un_mbusvifTest.cpp LIBS mbus_proto)
vtr_add_test(un_mbustextsTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/un_mbustextsTest.cpp LIBS mbus_proto)
# Every real telegram of the fixtures against its independent decoding.
vtr_add_test(un_mbusFixturesTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/un_mbusFixturesTest.cpp
  LIBS mbus_proto pugixml::pugixml)
# Every field and log line of every fixture against the decoding kept before.
vtr_add_test(un_mbusGoldenTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/un_mbusGoldenTest.cpp LIBS mbus_proto)
# Truncated, damaged and random input, and the inputs the fuzzer once broke.
vtr_add_test(un_mbusRobustnessTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/un_mbusRobustnessTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fuzz/mbus_decode_one.cpp LIBS mbus_proto)
target_compile_definitions(un_mbusRobustnessTest PRIVATE
  VTR_MBUS_FUZZ_DIR="${CMAKE_CURRENT_LIST_DIR}/fuzz")
foreach(t un_mbusFixturesTest un_mbusGoldenTest un_mbusRobustnessTest)
  target_compile_definitions(${t} PRIVATE VTR_MBUS_FRAMES_DIR="${VTR_MBUS_FRAMES_DIR}"
    VTR_MBUS_TESTS_DIR="${CMAKE_CURRENT_LIST_DIR}/tests")
endforeach()

# libFuzzer target over the frame parser and both structure decoders.
vtr_add_fuzzer(mbus_decode_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/mbus_decode_fuzz.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fuzz/mbus_decode_one.cpp LIBS mbus_proto INSTRUMENT mbus_proto)
