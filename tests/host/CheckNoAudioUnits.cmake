# cmake -DNM=<nm> -DPROGRAMS=<a.so;b> -P CheckNoAudioUnits.cmake
# Fails when a program built for Linux holds any of Brellin's Audio Unit code (the registry, its
# enumeration, a format of ours): Audio Units exist only on macOS. Reads the full symbol table,
# and fails too when it holds none of Brellin's symbols (a stripped program proves nothing).
foreach(program IN LISTS PROGRAMS)
    if(NOT EXISTS "${program}")
        message(FATAL_ERROR "${program} was not built")
    endif()

    execute_process(COMMAND "${NM}" -C --defined-only "${program}"
                    OUTPUT_VARIABLE table RESULT_VARIABLE status ERROR_VARIABLE errors)

    if(NOT status EQUAL 0)
        message(FATAL_ERROR "nm failed on ${program}: ${errors}")
    endif()

    string(REPLACE "\n" ";" lines "${table}")
    set(ours 0)
    set(found "")

    foreach(line IN LISTS lines)
        if(line MATCHES " brellin::")
            math(EXPR ours "${ours} + 1")
        endif()
        if(line MATCHES " brellin::[A-Za-z_:]*([Aa]udio[Uu]nit|StandIn|fourCC|AudioComponent)[A-Za-z_]*[(:]"
           AND NOT line MATCHES "HostCatalog::refreshAudioUnits\\(")
            list(APPEND found "${line}")
        endif()
    endforeach()

    if(ours EQUAL 0)
        message(FATAL_ERROR "${program} has no symbols of Brellin's to check")
    endif()

    list(LENGTH found found_count)
    if(found_count GREATER 0)
        list(SUBLIST found 0 20 shown)
        string(REPLACE ";" "\n  " shown "${shown}")
        message(FATAL_ERROR "${program} holds ${found_count} symbols of Audio Unit code, e.g.:\n  ${shown}")
    endif()

    message(STATUS "${program}: ${ours} symbols of Brellin's, none of Audio Unit code")
endforeach()
