# Shared by the end-to-end tests of the RPC extension: where the built
# library is, the cases as tcltest tests, and a watchdog for every case.

set ::here [file dirname [file normalize [info script]]]
if {[info exists env(HDLINK_LIBDIR)]} {
    lappend auto_path $env(HDLINK_LIBDIR)
}
set ::tclsh [info nameofexecutable]

# The whole run must end in bounded time whatever happens.
after 90000 {puts "FAIL: the run took too long"; exit 3}

# The test scripts run their cases through tcltest, so that options such
# as "-match a_call*" or "-verbose bpe" on the command line pick cases
# and output.  Helper processes source this file too and take no options.
proc use_tcltest {argv} {
    package require tcltest 2
    tcltest::configure {*}$argv
}

proc watchdog {name} {
    puts "FAIL $name: no answer in time"
    exit 3
}
proc start_watchdog {name} {
    set ::dog [after 10000 [list watchdog $name]]
}
proc stop_watchdog {} {
    after cancel $::dog
}

# A case's tcltest name is its description with blanks as underscores,
# so that "-match *serving_side's_cap*" needs no quoting of blanks.
proc test_name {text} {
    string map {" " _} $text
}

# One case: script runs at the caller's level and its result is compared.
proc check {text script expected} {
    uplevel 1 [list tcltest::test [test_name $text] $text \
                   -setup [list start_watchdog $text] -body $script -cleanup stop_watchdog \
                   -result $expected]
}

# Like check, with a regular expression for the result.
proc checkre {text script pattern} {
    uplevel 1 [list tcltest::test [test_name $text] $text \
                   -setup [list start_watchdog $text] -body $script -cleanup stop_watchdog \
                   -match regexp -result $pattern]
}

# Waits in the event loop until the global variable is written.
proc waitfor {var {ms 8000}} {
    set dog [after $ms [list set ::$var *timeout*]]
    vwait ::$var
    after cancel $dog
    if {[set ::$var] eq "*timeout*"} {
        error "timed out waiting for $var"
    }
    return [set ::$var]
}

proc finish {} {
    set failed $tcltest::numTests(Failed)
    tcltest::cleanupTests
    exit [expr {$failed > 0}]
}

proc readfile {path} {
    set f [open $path]
    set text [read $f]
    close $f
    return $text
}

proc tempname {stem} {
    set dir [expr {[info exists ::env(TMPDIR)] ? $::env(TMPDIR) : "/tmp"}]
    return [file join $dir "hdlink-[pid]-$stem"]
}
