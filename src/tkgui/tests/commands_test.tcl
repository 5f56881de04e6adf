# The commands of the extension in one process: argument rules, results,
# settings from the environment, and a client talking to its own server.
source [file join [file dirname [file normalize [info script]]] testlib.tcl]
use_tcltest $argv
package require kvoRPC

check "package version" {
    package present kvoRPC
} 1.0

check "kvo_RPCInit wants exactly one name and creates nothing otherwise" {
    list [catch {kvo_RPCInit} m1] $m1 [catch {kvo_RPCInit a b} m2] $m2 \
         [info commands kvo_RPC]
} {1 {Usage: kvo_RPCInit name} 1 {Usage: kvo_RPCInit name} {}}

kvo_RPCInit drv

set traceFile [tempname envtrace]
set env(KVO_RPCDebugFile) $traceFile
set env(KVO_RPCDebug) drv18
check "KVO_RPCDebug addresses one process by name" {
    kvo_RPCInit other
    set r [list [kvo_RPCDebug]]
    kvo_RPCInit drv
    lappend r [kvo_RPCDebug]
} {{} {write trace}}

check "entry lines go to the file named by KVO_RPCDebugFile" {
    # The first sets the flags from the environment, the second is traced.
    kvo_RPCInit drv
    kvo_RPCInit drv
    kvo_RPCProcessName
    kvo_RPCDebug clear close
    set lines [split [string trim [readfile $traceFile]] \n]
    file delete $traceFile
    list [regexp {^trace\(drv\): hdlink\.cpp:\d+"kvo_RPC_Init"$} [lindex $lines 0]] \
         [regexp {^trace\(drv\): hdlink\.cpp:\d+"kvo_RPCProcessNameCmd"$} [lindex $lines end]]
} {1 1}

set env(KVO_RPCDebug) 5
set env(KVO_RPCDebugFile) /nonexistent-dir/trace
check "a numeric KVO_RPCDebug; an unopenable trace file is reported" {
    list [kvo_RPCInit drv] [kvo_RPCDebug]
} {{Can't open /nonexistent-dir/trace
} {read status}}
unset env(KVO_RPCDebug) env(KVO_RPCDebugFile)
kvo_RPCDebug clear

check "kvo_RPCDebug words and result" {
    list [kvo_RPCDebug read status] \
         [kvo_RPCDebug compressionthreshold 100] \
         [kvo_RPCDebug compressionthreshold 0] \
         [kvo_RPCDebug clear args] \
         [kvo_RPCDebug clear write result trace response timeout timerpc bogus] \
         [kvo_RPCDebug clear]
} {{read status} {read status compressionthreshold100} {read status compressionthreshold100} args {write result trace} {}}

check "kvo_RPCDebug file that cannot be opened is an error with the reason" {
    list [catch {kvo_RPCDebug file /nonexistent-dir/x} msg] $msg
} {1 {Can't open /nonexistent-dir/x: No such file or directory}}

check "the running script is never a trace file, by any name" {
    set before [file size [info script]]
    set link [tempname script-link]
    file link -symbolic $link [file normalize [info script]]
    set r [list [catch {kvo_RPCDebug file [info script] trace} msg] \
               [string match "Can't open *: it is *, which this session reads" $msg] \
               [catch {kvo_RPCDebug file $link trace} msg] [kvo_RPCDebug]]
    file delete $link
    lappend r [expr {[file size [info script]] == $before}]
} {1 1 1 {} 1}

check "a trace file is truncated and holds each line as soon as it is traced" {
    set f [tempname ends]
    set out [open $f w]
    puts -nonewline $out old
    close $out
    kvo_RPCDebug file $f trace
    set opened [readfile $f]
    kvo_RPCProcessName
    set during [readfile $f]
    kvo_RPCDebug clear close
    set after [readfile $f]
    file delete $f
    set line {^trace\(drv\): hdlink\.cpp:\d+"kvo_RPCProcessNameCmd"\n$}
    list $opened [regexp $line $during] [expr {$after eq $during}]
} {{} 1 1}

check "a trace not closed keeps its lines when its interpreter or the process goes" {
    set f [tempname deleted]
    set g [tempname exited]
    interp create inner
    inner eval [list set auto_path $auto_path]
    inner eval [list package require kvoRPC]
    inner eval [list kvo_RPCInit inner]
    inner eval [list kvo_RPCDebug file $f trace]
    inner eval kvo_RPCProcessName
    interp delete inner
    kvo_RPCProcessName drv
    kvo_RPCDebug clear
    exec $::tclsh << [list apply {{path dirs} {
        set ::auto_path $dirs
        package require kvoRPC
        kvo_RPCInit child
        kvo_RPCDebug file $path trace
        kvo_RPCProcessName
        exit 0
    }} $g $auto_path]
    set r [list [regexp {"kvo_RPCProcessNameCmd"\n$} [readfile $f]] \
               [regexp {^trace\(child\): .*"kvo_RPCProcessNameCmd"\n$} [readfile $g]]]
    file delete $f $g
    set r
} {1 1}

check "kvo_RPCProcessName" {
    list [kvo_RPCProcessName] [kvo_RPCProcessName drv2] [kvo_RPCProcessName]
} {drv drv2 drv2}
kvo_RPCProcessName drv

check "kvo_RPCClose without a channel" {
    list [catch {kvo_RPCClose} msg] $msg
} {1 {Bad channelName to kvo_RPCClose}}

check "kvo_RDOError sets errorInfo to its words" {
    list [kvo_RDOError {remote info} {the command}] $::errorInfo
} {{} {{remote info} {the command}}}

foreach {name args expected} {
    "a port must be a number"    {abc}            {Bad port value: abc}
    "a port above 65535"         {99999}          {Bad port value: 99999}
    "no port"                    {}               {Usage: kvo_MakeRPCServer option port ?connectProc? ?closeProc?}
    "a word too many"            {0 a b c}        {Usage: kvo_MakeRPCServer option port ?connectProc? ?closeProc?}
    "-sigio wants a boolean"     {-sigio maybe 0} {expected boolean value but got "maybe"}
    "an empty -host is refused"  {-host {} 0}     {Bad host value: ""}
} {
    check "kvo_MakeRPCServer: $name" {
        list [catch {kvo_MakeRPCServer {*}$args} msg] $msg
    } [list 1 $expected]
}

proc accepted {ch} { set ::accepted $ch }
lassign [kvo_MakeRPCServer -sigio 1 -unknown 0 accepted] server port
check "port 0 gives the port the system chose, on the loopback address" {
    list [regexp {^sock\S+$} $server] [expr {$port > 0}] \
         [expr {[lindex [fconfigure $server -sockname] 0] in {127.0.0.1 ::1}}]
} {1 1 1}

checkre "a port in use" {
    lassign [kvo_MakeRPCServer 0] s2 p2
    set r [list [catch {kvo_MakeRPCServer $p2} msg] $msg]
    kvo_RPCClose $s2
    set r
} "^1 {couldn't open socket: .*\nTrouble making server.\n}$"

foreach {name args expected} {
    "a word too many"       {localhost 1 2}  {Usage: kvo_MakeRPCClient host port ?-onclose proc?}
    "a port must be a number" {localhost x1} {Bad port number x1}
    "no port"               {localhost}      {Bad port number }
} {
    check "kvo_MakeRPCClient: $name" {
        list [catch {kvo_MakeRPCClient {*}$args} msg] $msg
    } [list 1 $expected]
}

set client [kvo_MakeRPCClient localhost ${port}R]
check "a trailing R on the client's port is cut off" {
    expr {[waitfor accepted] ne ""}
} 1

check "a client calls its own server in the same process" {
    list [kvo_RPC $client expr 6*7] [kvo_RPC $client -e {timer file} list a {b c}]
} {42 {a {b c}}}

check "frames from the threshold up are compressed" {
    set f [tempname threshold]
    kvo_RPCDebug file $f write compressionthreshold 100
    # Braces, "string length " and the a's: elements of 100 and 99 bytes.
    kvo_RPC $client string length [string repeat a 84]
    kvo_RPC $client string length [string repeat a 83]
    kvo_RPCDebug clear close
    set text [readfile $f]
    file delete $f
    set kinds {}
    foreach {- k} [regexp -all -inline -line {^write\(drv,sock\S+\): <([eE]) } $text] {
        lappend kinds $k
    }
    list $kinds [regexp -line {: <E \d{8} \d+ 100  \?compressed\?>$} $text]
} {{E e} 1}

check "kvo_RPC and kvo_RDO refuse channels that are no RPC connection" {
    list [catch {kvo_RPC stdout expr 1} m1] $m1 [catch {kvo_RDO stdout expr 1} m2] $m2 \
         [catch {kvo_RPC nosuch expr 1} m3] $m3 [catch {kvo_RPC $server expr 1} m4]
} {1 {Invalid channel: stdout} 1 {kvo_RDO: Bad channel stdout} 1 {can not find channel named "nosuch"} 1}

check "kvo_RPCClose of an unknown name" {
    list [catch {kvo_RPCClose stdout} msg] $msg
} {1 {kvo_RPCClose: Bad channel stdout}}

check "kvo_RPCClose of the server stops it" {
    kvo_RPCClose $server
    list [catch {socket 127.0.0.1 $port} msg] [lsearch [file channels] $server]
} {1 -1}

finish
