# Start-up script of the message interpreter: finds and sources the Tcl
# library's init.tcl when one is installed.  The caller ignores the
# outcome, so the message catalogue works without a Tcl installation.
if {[namespace which -command tclInit] eq ""} {
    proc tclInit {} {
        global tcl_library tcl_libPath env
        set dirs {}
        if {[info exists tcl_library]} {
            lappend dirs $tcl_library
        }
        if {[info exists env(TCL_LIBRARY)]} {
            lappend dirs $env(TCL_LIBRARY)
        }
        if {[info exists tcl_libPath]} {
            foreach d $tcl_libPath {
                lappend dirs $d
            }
        }
        set errors {}
        foreach d $dirs {
            set file [file join $d init.tcl]
            if {[file exists $file]} {
                set tcl_library $d
                if {![catch {uplevel #0 [list source $file]} msg]} {
                    return
                }
                append errors "$file: $msg\n"
            }
        }
        error "Can't find a usable init.tcl in the following directories: \n    $dirs\n\n$errors"
    }
}
tclInit
