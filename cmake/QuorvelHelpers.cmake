# Compiler settings every target of ours shares.
add_library(quorvel_defaults INTERFACE)
add_library(Quorvel::Defaults ALIAS quorvel_defaults)
target_compile_features(quorvel_defaults INTERFACE cxx_std_20)
target_compile_definitions(quorvel_defaults INTERFACE
    QT_NO_KEYWORDS QT_NO_CAST_FROM_ASCII QT_NO_URL_CAST_FROM_STRING QT_USE_QSTRINGBUILDER
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)
target_compile_options(quorvel_defaults INTERFACE -Wall -Wextra -Wshadow -Werror=return-type)
target_include_directories(quorvel_defaults INTERFACE ${PROJECT_SOURCE_DIR})

# Our warnings are for our code: the C++ that qmlcachegen writes for a QML module (".rcc/qmlcache/") is
# compiled without any. Run once, deferred to the end of the top folder, when every target of `dir` and the
# folders below it has all its sources.
function(quorvel_quiet_generated_code dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
            continue()
        endif()
        get_target_property(sources ${target} SOURCES)
        foreach(source IN LISTS sources)
            if(source MATCHES "/\\.rcc/qmlcache/.*\\.cpp$")
                set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS -w)
            endif()
        endforeach()
    endforeach()
    get_property(subdirectories DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        quorvel_quiet_generated_code(${subdirectory})
    endforeach()
endfunction()

# AddressSanitizer and UBSan, as the fuzz tests and the sanitizer build (QUORVEL_SANITIZE) use them. Nothing
# recovers: the first finding ends the program with a failure. GCC's bounds warning misreads Qt's one-byte
# empty-array sentinel once ASan instruments the reads.
set(QUORVEL_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
    -Wno-array-bounds)
# Everything runs several times slower under them: test time-outs are stretched by this factor.
set(QUORVEL_TIMEOUT_FACTOR 1)
if(QUORVEL_SANITIZE)
    add_compile_options(${QUORVEL_SANITIZER_FLAGS})
    add_link_options(${QUORVEL_SANITIZER_FLAGS})
    # With ASan's instrumentation at -O1, GCC no longer follows some values it used to: it warns of the empty
    # side of a std::optional comparison and of coroutine frame members as maybe uninitialized.
    add_compile_options(-Wno-maybe-uninitialized)
    set(QUORVEL_TIMEOUT_FACTOR 3)
endif()

# Tests run the programs of the build from a hard link of each, <build>/isolated/<target>/1/2/3/<program>, made
# again each time the program is linked. The ".env" files a program reads (four folders above its own, and
# beside that folder) then lie in folders of the build where none is ever written: never the clone's root,
# whose ".env" is the developer's own, nor the folder that holds the clone. `target` must be defined in the
# calling folder; quorvel_isolated_program_path gives where the link is.
function(quorvel_isolated_program target)
    quorvel_isolated_program_path(${target} link)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/isolated/${target}/1/2/3
        COMMAND ${CMAKE_COMMAND} -E rm -f ${link}
        COMMAND ${CMAKE_COMMAND} -E create_hardlink $<TARGET_FILE:${target}> ${link}
        VERBATIM)
endfunction()
function(quorvel_isolated_program_path target out_var)
    set(${out_var} ${PROJECT_BINARY_DIR}/isolated/${target}/1/2/3/$<TARGET_FILE_NAME:${target}> PARENT_SCOPE)
endfunction()

# quorvel_add_test(<name> SUBSYSTEM <core|engine|platform|...> [SOURCES ...] [LIBS ...] [LABELS ...]
#                  [SERIAL] [TIMEOUT seconds] [ENVIRONMENT VAR=value ...] [LAUNCHER command ...])
# Registers "<subsystem>.<name>" in ctest, run from its isolated link (above). Tests labelled "desktop" run
# against the Xvfb display and PulseAudio server that scripts/test starts; every other test runs on the
# offscreen platform. A LAUNCHER runs the test program as its last argument (a session of its own).
function(quorvel_add_test name)
    cmake_parse_arguments(T "SERIAL" "SUBSYSTEM;TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT;LAUNCHER" ${ARGN})
    if(NOT T_SOURCES)
        set(T_SOURCES ${name}.cpp)
    endif()
    set(target test_${T_SUBSYSTEM}_${name})
    add_executable(${target} ${T_SOURCES})
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} AUTOMOC ON)
    target_link_libraries(${target} PRIVATE Qt6::Test Quorvel::TestSupport Quorvel::Defaults ${T_LIBS})
    set(test_name ${T_SUBSYSTEM}.${name})
    quorvel_isolated_program(${target})
    quorvel_isolated_program_path(${target} program)
    add_test(NAME ${test_name} COMMAND ${T_LAUNCHER} ${program})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * ${QUORVEL_TIMEOUT_FACTOR}")
    set_tests_properties(${test_name} PROPERTIES LABELS "${T_SUBSYSTEM};${T_LABELS}" TIMEOUT ${T_TIMEOUT})
    if(T_SERIAL)
        set_tests_properties(${test_name} PROPERTIES RUN_SERIAL TRUE)
    endif()
    # Pictures that tests take of windows all go to one folder, screenshots/ in the build folder.
    set(env QUORVEL_SOURCE_DIR=${PROJECT_SOURCE_DIR} QUORVEL_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data
            QUORVEL_SCREENSHOTS=${PROJECT_BINARY_DIR}/screenshots
            QT_LOGGING_RULES=com.quorvel.*=true ${T_ENVIRONMENT})
    if(NOT "desktop" IN_LIST T_LABELS)
        list(APPEND env QT_QPA_PLATFORM=offscreen)
    endif()
    set_tests_properties(${test_name} PROPERTIES ENVIRONMENT "${env}")
endfunction()
