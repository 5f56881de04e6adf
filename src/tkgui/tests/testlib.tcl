# Shared by the end-to-end tests of the RPC extension: where the built
# library is, a small check harness and a watchdog for every check.

set ::here [file dirname [file normalize [info script]]]
if {[info exists env(HDLINK_LIBDIR)]} {
    lappend auto_path $env(HDLINK_LIBDIR)
}
set ::tclsh [info nameofexecutable]
set ::failures 0
set ::checks 0

# The whole run must end in bounded time whatever happens.
after 90000 {puts "FAIL: the run took too long"; exit 3}

proc watchdog {name} {
    puts "FAIL $name: no answer in time"
    exit 3
}

# Runs script two levels up under a watchdog; an error becomes the result.
proc run_checked {name script} {
    incr ::checks
    set dog [after 10000 [list watchdog $name]]
    if {[catch {uplevel 2 $script} result]} {
        set result "error: $result"
    }
    after cancel $dog
    return $result
}

proc report {name ok detail} {
    if {$ok} {
        puts "ok   $name"
    } else {
        incr ::failures
        puts "FAIL $name\n$detail"
    }
}

# Runs script at the caller's level and compares its result.
proc check {name script expected} {
    set result [run_checked $name $script]
    report $name [expr {$result eq $expected}] \
        "  got:      [list $result]\n  expected: [list $expected]"
}

# Like check, with a regular expression for the result.
proc checkre {name script pattern} {
    set result [run_checked $name $script]
    report $name [regexp -- $pattern $result] \
        "  got:     [list $result]\n  pattern: [list $pattern]"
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
    puts "$::checks checks, $::failures failed"
    exit [expr {$::failures > 0}]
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
