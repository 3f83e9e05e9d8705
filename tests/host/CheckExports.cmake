# cmake -DNM=<nm> -DLIBRARIES=<a.so;b.so> -P CheckExports.cmake
# Fails unless each library's dynamic symbol table defines exactly the VST3 entry points.
set(allowed GetPluginFactory ModuleEntry ModuleExit)

foreach(library IN LISTS LIBRARIES)
    if(NOT EXISTS "${library}")
        message(FATAL_ERROR "${library} was not built")
    endif()

    execute_process(COMMAND "${NM}" -D --defined-only "${library}"
                    OUTPUT_VARIABLE table RESULT_VARIABLE status ERROR_VARIABLE errors)

    if(NOT status EQUAL 0)
        message(FATAL_ERROR "nm -D failed on ${library}: ${errors}")
    endif()

    string(REPLACE "\n" ";" lines "${table}")
    set(names "")
    set(extra "")

    foreach(line IN LISTS lines)
        # "<address> <type> <name>", the name possibly versioned ("name@@VERS")
        if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ @]+)")
            list(APPEND names "${CMAKE_MATCH_1}")
            list(FIND allowed "${CMAKE_MATCH_1}" at)
            if(at EQUAL -1)
                list(APPEND extra "${CMAKE_MATCH_1}")
            endif()
        endif()
    endforeach()

    list(LENGTH extra extra_count)
    if(extra_count GREATER 0)
        list(SUBLIST extra 0 20 shown)
        string(REPLACE ";" "\n  " shown "${shown}")
        message(FATAL_ERROR "${library} exports ${extra_count} symbols besides the VST3 entry points, e.g.:\n  ${shown}")
    endif()

    foreach(name IN LISTS allowed)
        list(FIND names "${name}" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "${library} does not export ${name}")
        endif()
    endforeach()

    message(STATUS "${library}: exports ${names}")
endforeach()
