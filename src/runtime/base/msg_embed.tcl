# Build step of the message catalogue: reads the catalogue data file and
# the two Tcl scripts of the catalogue package and writes one C++ source
# that holds them as three character arrays, and the header that names
# every message number.  The catalogue becomes the Tcl list that the
# package's setMsgs reads, built with Tcl's own list quoting, so that no
# text of a message can change the list's structure.
#
#   tclsh8.6 msg_embed.tcl DATA STARTUP PACKAGE OUTPUT HEADER
#
# A malformed data row stops the build with the row's line number.

proc fail {msg} {
    puts stderr "msg_embed: $msg"
    exit 1
}

proc readFile {path} {
    set f [open $path r]
    fconfigure $f -encoding utf-8 -translation lf
    set text [read $f]
    close $f
    return $text
}

# "\n" is a line end, written CR LF as every catalogue text is; "\t" a
# tab, "\\" a backslash.  Any other backslash sequence is an error, so a
# typo in the data file cannot slip into a message.
proc unescape {text lineNo} {
    set out ""
    set n [string length $text]
    for {set i 0} {$i < $n} {incr i} {
        set c [string index $text $i]
        if {$c ne "\\"} {
            append out $c
            continue
        }
        incr i
        switch -- [string index $text $i] {
            n {append out "\r\n"}
            t {append out "\t"}
            "\\" {append out "\\"}
            default {fail "line $lineNo: unknown escape \\[string index $text $i]"}
        }
    }
    return $out
}

# Fills the global names: number -> name, in the order of the rows.
proc catalogueList {path} {
    global names
    set severities {Note 0 Warning 1 Error 2 Fatal 3 {INTERNAL ERROR} 4}
    set result {}
    set seen [dict create]
    set seenNames [dict create]
    set names [dict create]
    set lineNo 0
    foreach line [split [readFile $path] "\n"] {
        incr lineNo
        if {$line eq "" || [string index $line 0] eq "#"} {
            continue
        }
        set fields [split $line "\t"]
        if {[llength $fields] != 8} {
            fail "line $lineNo: [llength $fields] fields, 8 expected"
        }
        lassign $fields number name severity group flags attribute format description
        if {![string is digit -strict $number] || $number < 1 || $number > 11407} {
            fail "line $lineNo: bad message number \"$number\""
        }
        set number [scan $number %d]
        if {[dict exists $seen $number]} {
            fail "line $lineNo: message $number is already on line [dict get $seen $number]"
        }
        dict set seen $number $lineNo
        if {![regexp {^[A-Z][A-Z0-9_]*$} $name]} {
            fail "line $lineNo: bad message name \"$name\""
        }
        if {[dict exists $seenNames $name]} {
            fail "line $lineNo: name $name is already on line [dict get $seenNames $name]"
        }
        dict set seenNames $name $lineNo
        dict set names $number $name
        if {![dict exists $severities $severity]} {
            fail "line $lineNo: unknown severity \"$severity\""
        }
        if {![string is digit -strict $group] || $group > 12} {
            fail "line $lineNo: bad group \"$group\""
        }
        if {$flags ni {0 4 8 16 24 32}} {
            fail "line $lineNo: bad record flags \"$flags\""
        }
        set value [list [unescape $format $lineNo] [scan $flags %d] [scan $group %d] \
                       [dict get $severities $severity] $attribute $number \
                       [unescape $description $lineNo]]
        lappend result [list en ::kvo $number] $value
        if {$name eq "OUT_OF_MEMORY"} {
            global oom
            set oom $value
        }
    }
    if {[dict size $seen] == 0} {
        fail "$path holds no message"
    }
    return $result
}

# A C string literal of any bytes: printable ASCII as it is, everything
# else as a three-digit octal escape (fixed length, so a following digit
# can never join it).
proc cString {bytes} {
    set out "\""
    set col 0
    binary scan $bytes cu* codes
    foreach c $codes {
        if {$c >= 32 && $c < 127 && $c != 34 && $c != 92 && $c != 63} {
            append out [format %c $c]
            incr col
        } else {
            append out [format "\\%03o" $c]
            incr col 4
        }
        if {$col >= 72 || $c == 10} {
            append out "\"\n    \""
            set col 0
        }
    }
    append out "\""
    return $out
}

# Writes text to path through a temporary file; an unchanged file is left
# alone, so that a change of a message text recompiles only the catalogue.
proc writeIfChanged {path text} {
    if {[file exists $path] && [readFile $path] eq $text} {
        return
    }
    set tmp "$path.tmp"
    set f [open $tmp w]
    fconfigure $f -translation lf -encoding binary
    puts -nonewline $f $text
    close $f
    file rename -force $tmp $path
}

if {$argc != 5} {
    fail "usage: tclsh8.6 msg_embed.tcl DATA STARTUP PACKAGE OUTPUT HEADER"
}
lassign $argv dataPath startupPath packagePath outPath headerPath

set catalogue [catalogueList $dataPath]
# The list must read back as the same pairs, or the quoting went wrong.
if {[llength $catalogue] % 2 != 0 || [string length $catalogue] == 0} {
    fail "catalogue list does not read back as pairs"
}

set parts [list \
    msgTCL_catalogue_text [encoding convertto utf-8 $catalogue] \
    msgTCL_startup_script [encoding convertto utf-8 [readFile $startupPath]] \
    msgTCL_package_script [encoding convertto utf-8 [readFile $packagePath]]]

set out "// Generated by msg_embed.tcl from the message catalogue data file and\n"
append out "// the catalogue package scripts; edit those, not this file.\n\n"
append out "#include <cstddef>\n\n"
foreach {name bytes} $parts {
    append out "extern const char ${name}\[\];\n"
    append out "extern const size_t ${name}_length;\n"
    append out "const char ${name}\[\] =\n    [cString $bytes];\n"
    append out "const size_t ${name}_length = [string length $bytes];\n\n"
}
# The out-of-memory row as its fields, so that reporting it needs no
# catalogue.
if {![info exists oom]} {
    fail "$dataPath holds no row OUT_OF_MEMORY"
}
lassign $oom oomText oomFlags oomGroup oomSeverity oomAttribute oomNumber
append out "extern const char msgTCL_oom_text\[\];\n"
append out "const char msgTCL_oom_text\[\] =\n    [cString [encoding convertto utf-8 $oomText]];\n"
append out "extern const char msgTCL_oom_attribute\[\];\n"
append out "const char msgTCL_oom_attribute\[\] =\n    [cString [encoding convertto utf-8 $oomAttribute]];\n"
append out "extern const int msgTCL_oom_fields\[4\];\n"
append out "const int msgTCL_oom_fields\[4\] = {$oomNumber, $oomFlags, $oomGroup, $oomSeverity};\n"

writeIfChanged $outPath $out

set h "// Generated by msg_embed.tcl from the message catalogue data file;\n"
append h "// edit that, not this file.\n"
append h "#ifndef KVO_MSG_NUMBERS_H\n#define KVO_MSG_NUMBERS_H\n\n"
append h "/* MsgNumber: the number of every message of the built-in catalogue, by\n"
append h "** the name of its row. */\n"
append h "enum MsgNumber : int {\n"
dict for {number name} $names {
    append h "    MSGNO_$name = $number,\n"
}
append h "};\n\n#endif\n"
writeIfChanged $headerPath $h
