# The bytes on the wire: this driver, without the extension, talks to the
# library side (libside.tcl) over a raw socket with hand-made frames.
source [file join [file dirname [file normalize [info script]]] testlib.tcl]
use_tcltest $argv

set lib [open "|[list $tclsh [file join $here libside.tcl]] 2>@1" r+]
fconfigure $lib -buffering line -blocking 0
set ::libLines {}
proc libReadable {} {
    while {[gets $::lib line] >= 0} {
        lappend ::libLines $line
        set ::libLine $line
    }
    if {[eof $::lib]} {
        close $::lib
        set ::libLine *eof*
    }
}
fileevent $lib readable libReadable

# Waits for a line of the library side that matches the pattern.
proc expectLine {pattern} {
    while 1 {
        set i [lsearch -regexp $::libLines $pattern]
        if {$i >= 0} {
            set line [lindex $::libLines $i]
            set ::libLines [lreplace $::libLines 0 $i]
            return $line
        }
        waitfor libLine
    }
}

# Runs a script on the library side and returns {code result}.
proc libdo {script} {
    puts $::lib $script
    return [lrange [expectLine {^=> }] 1 end]
}

set port [lindex [expectLine {^port }] 1]

proc connect {} {
    set s [socket 127.0.0.1 $::port]
    fconfigure $s -translation binary -blocking 0
    # A channel name can come back after a close: forget the old one.
    set ::rx($s) ""
    unset -nocomplain ::rxEof($s)
    fileevent $s readable [list rawReadable $s]
    set ::libConn [lindex [expectLine {^conn }] 1]
    return $s
}
proc rawReadable {s} {
    append ::rx($s) [read $s]
    if {[eof $s]} {
        set ::rxEof($s) 1
        fileevent $s readable {}
    }
    set ::rxNews 1
}
# Takes n bytes that arrived on the raw socket.
proc take {s n} {
    while {[string length $::rx($s)] < $n} {
        if {[info exists ::rxEof($s)]} {
            error "end of file after [string length $::rx($s)] of $n bytes"
        }
        waitfor rxNews
    }
    set data [string range $::rx($s) 0 $n-1]
    set ::rx($s) [string range $::rx($s) $n end]
    return $data
}
# Takes one frame: {kind length-field fields... payload}, inflating a
# compressed payload and checking that the length field is right.
proc takeFrame {s} {
    set header [take $s 10]
    set ::lastHeader $header
    scan [string range $header 2 end] %d len
    set body [take $s $len]
    set kind [string index $header 0]
    if {$kind in {E A R}} {
        regexp {^ (\d+) (\d+) (.*)$} $body -> seq raw payload
        return [list $kind $seq $raw [zlib decompress $payload]]
    }
    if {$kind eq "x"} {
        regexp {^ (\d+) (\d+) (.*)$} $body -> seq code payload
        return [list $kind $seq $code $payload]
    }
    regexp {^ (\d+) (.*)$} $body -> seq payload
    return [list $kind $seq $payload]
}
proc waitEof {s} {
    while {![info exists ::rxEof($s)]} {
        waitfor rxNews
    }
    return eof
}
proc frame {kind payload {extra ""}} {
    set fields 7
    if {$extra ne ""} {
        append fields " " $extra
    }
    return [format "%s %08d %s %s" $kind [expr {[string length $fields] + [string length $payload] + 2}] $fields $payload]
}
proc send {s bytes} {
    puts -nonewline $s $bytes
    flush $s
}
# Returns once the library side has handled every frame sent before.
proc sync {s} {
    send $s [frame e {{list}}]
    takeFrame $s
}

set s [connect]

check "a 4095-byte element goes as 'e'" {
    puts $lib {kvo_RPC $::conn [string repeat a 4095]}
    lassign [takeFrame $s] kind seq payload
    send $s [frame r ok]
    list $kind [string length $payload] [string is digit $seq] [expectLine {^=> }]
} {e 4095 1 {=> 0 ok}}

check "a 4096-byte element goes as 'E' with its raw length" {
    puts $lib {kvo_RPC $::conn [string repeat a 4096]}
    lassign [takeFrame $s] kind seq raw payload
    send $s [frame r ok]
    list $kind $raw [expr {$payload eq [string repeat a 4096]}] [expectLine {^=> }]
} {E 4096 1 {=> 0 ok}}

check "a request in pieces is put together" {
    set f [frame e {{set ::v 7}}]
    foreach piece [list [string range $f 0 3] [string range $f 4 14] [string range $f 15 end]] {
        send $s $piece
        after 30 {set ::pause 1}
        vwait ::pause
    }
    lrange [takeFrame $s] 0 0
} r

check "one byte, then silence: the library side goes on serving" {
    send $s e
    set r [libdo {after 20 {puts timer-fired}; list}]
    lappend r [expectLine {^timer-fired}] [libdo {set ::v 1}]
    send $s [string range [frame e {{set ::v}}] 1 end]
    lappend r [lindex [takeFrame $s] end]
} {0 {} timer-fired {0 1} 1}

check "a failed request: 'x' with code and errorInfo, then 'r'" {
    send $s [frame e {{error boom}}]
    lassign [takeFrame $s] xk xseq code info
    lassign [takeFrame $s] rk rseq msg
    send $s [frame e {{set ::errorInfo}}]
    list $xk $code [string match "boom*while executing*" [lindex $info 0]] $rk $msg \
         [lindex [takeFrame $s] end]
} {x 1 1 r boom {{}}}

check "a compressed request is inflated and run" {
    set script {{string length [string repeat b 5000]}}
    send $s [frame E [zlib compress $script] [string length $script]]
    lindex [takeFrame $s] end
} 5000

check "an asynchronous request sees rpcFile" {
    send $s [frame a {{set ::seen $rpcFile}}]
    sync $s
    libdo {list [expr {$::seen eq $::conn}] [expr {$::rpcFile eq $::conn}]}
} {0 {1 1}}

check "rpcFile gets its old value back" {
    libdo {set ::rpcFile old}
    send $s [frame a {{set ::seen2 $rpcFile}}]
    sync $s
    libdo {list [expr {$::seen2 eq $::conn}] $::rpcFile}
} {0 {1 old}}

# A frame that breaks the format closes the connection with the header
# line on standard error, its bytes escaped.
set bomb [zlib compress [string repeat "\0" 10000000]]
foreach {name bytes shown} [list \
    "a kind letter outside the eight"  "q 00000012 1 {puts hi}" "q 00000012" \
    "a negative length"                "e -0000001 1 x" "e -0000001" \
    "a length with a blank in it"      "e 0000 012 1 {puts hi}" "e 0000 012" \
    "a missing sequence"               "e 00000004 {a}" "e 00000004" \
    "a raw length deflate cannot reach" [frame E [string repeat z 100] 60000000] {} \
    "a decompression bomb"             [frame E $bomb 1000] {} \
    "terminal control bytes"           "\x1b\[2J\x07\\\r\n00 x" {\x1b[2J\x07\\\x0d\x0a00} \
] {
    if {$shown eq ""} {
        set shown [string range $bytes 0 9]
    }
    check "bad frame: $name" {
        set bad [connect]
        send $bad $bytes
        set r [list [waitEof $bad] [expectLine {^kvo_DoIt: incorrect read of header!}] \
                   [expr {[expectLine {^closed }] eq "closed $::libConn"}]]
        close $bad
        set r
    } [list eof "kvo_DoIt: incorrect read of header! lenbuf=$shown" 1]
}

check "a frame above the cap is refused with a line that names the cap" {
    set big [connect]
    send $big "e 67108865 "
    set r [list [waitEof $big] [expectLine {^RPC\(lib\): channel }] \
               [expr {[expectLine {^closed }] eq "closed $::libConn"}]]
    close $big
    string map [list $::libConn CONN] $r
} {eof {RPC(lib): channel CONN: frame of 67108865 bytes refused, above the frame cap of 67108864 bytes (KVO_RPCMaxFrame)} 1}

check "end of file inside a body closes the connection" {
    set short [connect]
    libdo {set ::v 1}
    send $short [string range [frame e {{set ::v 2}}] 0 14]
    close $short
    list [expr {[expectLine {^closed }] eq "closed $::libConn"}] [libdo {set ::v}]
} {1 {0 1}}

set traceFile [tempname wiretrace]
check "trace lines of written and read frames" {
    set s [connect]
    libdo [list kvo_RPCDebug file $traceFile read write]
    puts $lib {kvo_RPC $::conn [string repeat c 5000]}
    lassign [takeFrame $s] kind seq raw
    send $s [frame r done]
    expectLine {^=> 0 done}
    libdo {kvo_RPCDebug clear close}
    set lines [split [string trimright [readfile $traceFile] \n] \n]
    file delete $traceFile
    list [expr {[lindex $lines 0] eq
                "write(lib,$::libConn): <$::lastHeader $seq 5000  ?compressed?>"}] \
         [expr {[lindex $lines 1] eq "read(lib,$::libConn): <r 00000007 7 done>"}] \
         [llength $lines]
} {1 1 2}

finish
