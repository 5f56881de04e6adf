# kvomsgcat: the message catalogue package of the runtime.  It holds every
# numbered message in the array Msgs, keyed {locale namespace number}, each
# value the list {format flags group severity attribute number description}.
# The C side of the runtime fills the array from the built-in catalogue
# (setMsgs), looks messages up (mc), writes changed records back (mcupdate)
# and walks all messages in number order (iterateMsgs, which calls the
# command msgTCLentryPoint once a message).
#
# Message files, read only when the array is empty or for the mixed-signal
# plug-in, come from directories named by the environment.  They are
# evaluated in a safe interpreter that offers nothing but the message
# setting commands, so that such a file can set messages and do nothing
# else; a format whose conversions differ from the built-in row of the same
# number is dropped, so that a file cannot make a caller's arguments be
# read as something they are not.

package require Tcl 8.2
package provide kvomsgcat 1.3.4

namespace eval kvomsgcat {
    namespace export mc mcload mclocale mcmax mcmset mcpreferences mcset \
        mcunknown mcupdate mcsetAMBRIX mcAMBRIX

    variable loadFullDesc 0
    variable Locale ""
    variable Loclist {}
    variable Msgs
    array set Msgs {}
    variable newMsgs {}
}

# mc idx ?args?: the entry of message idx for the calling namespace or one
# of its parents, in the preferred locales; idx itself when there is none.
proc kvomsgcat::mc {idx args} {
    variable Msgs
    if {[array size Msgs] == 0} {
        LoadFromInstallation
    }
    set ns [uplevel 1 [list ::namespace current]]
    return [Find {} $ns $idx $args]
}

# The entry {locale ?tool? namespace idx} for ns or a parent namespace,
# formatted with args when there are any.
proc kvomsgcat::Find {tool ns idx arguments} {
    variable Msgs
    variable Loclist
    while {$ns ne ""} {
        foreach loc $Loclist {
            set key [list $loc {*}$tool $ns $idx]
            if {[info exists Msgs($key)]} {
                if {[llength $arguments] == 0} {
                    return $Msgs($key)
                }
                return [::format $Msgs($key) {*}$arguments]
            }
        }
        set ns [namespace parent $ns]
    }
    return [mcunknown [lindex $Loclist 0] $idx {*}$arguments]
}

# The fallback of a lookup on an empty array: the message files in
# ../messages beside the installation directory named by CORVEL.
proc kvomsgcat::LoadFromInstallation {} {
    global env
    set dir [file join $env(CORVEL) .. messages]
    uplevel 2 [list [namespace origin mcload] $dir]
}

proc kvomsgcat::mcunknown {locale idx args} {
    if {[llength $args]} {
        return [::format $idx {*}$args]
    }
    return $idx
}

# mcupdate locale id flags group level: replaces the flags, group and
# severity of an entry, keeping its format, attribute and description.
proc kvomsgcat::mcupdate {locale id flags group level} {
    variable Msgs
    variable loadFullDesc
    set ns [uplevel 1 [list ::namespace current]]
    set key [list [string tolower $locale] $ns $id]
    if {![info exists Msgs($key)]} {
        return -code error \
            "Message $locale $ns $id does not exist to update."
    }
    set old $Msgs($key)
    set value [list [lindex $old 0] $flags $group $level [lindex $old 4] $id]
    if {$loadFullDesc} {
        lappend value [lindex $old 6]
    }
    set Msgs($key) $value
    return
}

proc kvomsgcat::setMsgs {} {
    variable Msgs
    variable newMsgs
    array set Msgs $newMsgs
    return
}

proc kvomsgcat::SetFullDesc {val} {
    variable loadFullDesc
    set loadFullDesc $val
}

# iterateMsgs: msgTCLentryPoint once a message, in number order.
proc kvomsgcat::iterateMsgs {} {
    variable Msgs
    if {[array size Msgs] == 0} {
        LoadFromInstallation
    }
    set keys [array names Msgs]
    if {[llength [lindex $keys 0]] == 3} {
        set keys [lsort -integer -index 2 $keys]
    }
    foreach key $keys {
        msgTCLentryPoint $Msgs($key)
    }
    return
}

# mcloadAMBRIX: replaces the catalogue by the message files of the
# mixed-signal plug-in under PQN_AMS_HOME; the number of files read.
proc kvomsgcat::mcloadAMBRIX {} {
    global env
    variable Msgs
    array unset Msgs
    array set Msgs {}
    if {![info exists env(PQN_AMS_HOME)]} {
        return 0
    }
    set dir [file join $env(PQN_AMS_HOME) messages]
    return [uplevel 1 [list [namespace origin mcload] $dir]]
}

proc kvomsgcat::mcAMBRIX {toolName idx args} {
    set ns [uplevel 1 [list ::namespace current]]
    return [Find [list $toolName] $ns $idx $args]
}

proc kvomsgcat::iterateMsgsAMBRIX {args} {
    variable Msgs
    if {[llength $args] != 1} {
        return -code error \
            "Wrong number of arguments, should be: iterateMsgsAMBRIX tool_name"
    }
    set tool [lindex $args 0]
    foreach key [array names Msgs] {
        if {$tool eq "all" || [lindex $key 1] eq $tool} {
            msgTCLentryPoint $Msgs($key)
        }
    }
    return
}

# mcload langdir: reads the message file of each preferred locale found in
# langdir; the number of files read.
proc kvomsgcat::mcload {langdir} {
    set ns [uplevel 1 [list ::namespace current]]
    set count 0
    foreach loc [mcpreferences] {
        set file [file join $langdir $loc.msg]
        if {![file isfile $file]} {
            continue
        }
        set f [open $file r]
        fconfigure $f -encoding utf-8
        set script [read $f]
        close $f
        EvalMessageFile $ns $script
        incr count
    }
    return $count
}

# A message file runs in a safe interpreter of its own in which the only
# commands are the message setters, bound to the namespace of the loader.
proc kvomsgcat::EvalMessageFile {ns script} {
    set slave [interp create -safe]
    try {
        foreach cmd [$slave eval {info commands}] {
            $slave hide $cmd
        }
        # The ensembles' implementation commands live in namespaces.
        foreach n [$slave invokehidden namespace children ::] {
            $slave invokehidden namespace delete $n
        }
        foreach name {mcset mcsetAMBRIX mcmset} {
            foreach alias [list $name ::kvomsgcat::$name] {
                interp alias $slave $alias {} [namespace origin Safe$name] $ns
            }
        }
        $slave eval $script
    } finally {
        interp delete $slave
    }
    return
}

proc kvomsgcat::Safemcset {ns args} {
    namespace eval $ns [linsert $args 0 [namespace origin mcset]]
}

proc kvomsgcat::SafemcsetAMBRIX {ns args} {
    namespace eval $ns [linsert $args 0 [namespace origin mcsetAMBRIX]]
}

proc kvomsgcat::Safemcmset {ns args} {
    namespace eval $ns [linsert $args 0 [namespace origin mcmset]]
}

# The printf conversions of a format, as the list of their kinds: what a
# caller passes must match them, so a loaded format may not change them.
proc kvomsgcat::Conversions {format} {
    set kinds {}
    set re {%[-+ #0]*(\*|[0-9]+)?(?:\.(\*|[0-9]*))?(hh|h|ll|l|L|I64|j|z|t)?(.)}
    foreach {all width prec len conv} [regexp -all -inline -- $re $format] {
        if {$conv eq "%"} {
            continue
        }
        if {$width eq "*"} {
            lappend kinds *
        }
        if {$prec eq "*"} {
            lappend kinds *
        }
        switch -- $conv {
            i {set conv d}
            o - x - X {set conv u}
            e - E - f - F - g - G - a - A {set conv f}
        }
        lappend kinds $len$conv
    }
    return $kinds
}

# Whether a loaded format may stand for message id: a message that the
# built-in catalogue holds keeps its conversions.
proc kvomsgcat::FormatAllowed {id format} {
    variable newMsgs
    if {![string is integer -strict $id]} {
        return 1
    }
    set key [list en ::kvo [scan $id %d]]
    if {![dict exists $newMsgs $key]} {
        return 1
    }
    set builtin [lindex [dict get $newMsgs $key] 0]
    return [expr {[Conversions $builtin] eq [Conversions $format]}]
}

# mcset locale id src attr full flags group level ?dest?
proc kvomsgcat::mcset {locale id src attr full flags group level {dest ""}} {
    variable Msgs
    variable loadFullDesc
    if {[llength [info level 0]] < 10} {
        set dest $src
    }
    if {![FormatAllowed $id $dest]} {
        return $dest
    }
    set ns [uplevel 1 [list ::namespace current]]
    set value [list $dest $flags $group $level $attr $id]
    if {$loadFullDesc} {
        lappend value $full
    }
    set Msgs([list [string tolower $locale] $ns $id]) $value
    return $dest
}

# mcsetAMBRIX tool id src full ?dest?
proc kvomsgcat::mcsetAMBRIX {tool id src full {dest ""}} {
    variable Msgs
    if {[llength [info level 0]] < 6} {
        set dest $src
    }
    set ns [uplevel 1 [list ::namespace current]]
    set Msgs([list en $tool $ns $id]) [list $dest {} {} {} {} $id $full]
    return $dest
}

# mcmset locale {id src id src ...}: plain messages without attributes.
proc kvomsgcat::mcmset {locale pairs} {
    if {[llength $pairs] % 2} {
        return -code error "bad translation list: should be \"mcmset locale {id src ...}\""
    }
    set ns [uplevel 1 [list ::namespace current]]
    foreach {id src} $pairs {
        namespace eval $ns [list [namespace origin mcset] $locale $id $src {} {} 0 0 0]
    }
    return [expr {[llength $pairs] / 2}]
}

# mcmax ?idx ...?: the length of the longest format of the messages named.
proc kvomsgcat::mcmax {args} {
    set max 0
    foreach idx $args {
        set len [string length [lindex [uplevel 1 [list [namespace origin mc] $idx]] 0]]
        if {$len > $max} {
            set max $len
        }
    }
    return $max
}

proc kvomsgcat::mcpreferences {} {
    variable Loclist
    return $Loclist
}

# mclocale ?newLocale?: the current locale; a new one sets the list of
# preferred locales to it and its shorter prefixes, most specific first.
proc kvomsgcat::mclocale {args} {
    variable Locale
    variable Loclist
    if {[llength $args] > 1} {
        return -code error "wrong # args: should be \"mclocale ?newLocale?\""
    }
    if {[llength $args] == 1} {
        set newLocale [string tolower [lindex $args 0]]
        if {$newLocale ne [file tail $newLocale]} {
            return -code error "invalid newLocale value \"$newLocale\":\
                could be path to unsafe code."
        }
        set Locale $newLocale
        set Loclist {}
        set word ""
        foreach part [split $Locale _] {
            set word [string trimleft "${word}_$part" _]
            set Loclist [linsert $Loclist 0 $word]
        }
    }
    return $Locale
}

# ConvertLocale: a system locale such as en_US.UTF-8 in the form that
# mclocale takes (en_US).
proc kvomsgcat::ConvertLocale {value} {
    if {![regexp {^([^@._]+)(?:_([^@.]+))?(?:\.[^@]*)?(?:@(.*))?$} $value \
              -> language territory modifier]} {
        return c
    }
    set ret $language
    if {$territory ne ""} {
        append ret _$territory
    }
    if {$modifier ne ""} {
        append ret _$modifier
    }
    return $ret
}

# serializeMsgs path: writes the whole array to a file.
proc kvomsgcat::serializeMsgs {path} {
    variable Msgs
    set full [file normalize $path]
    puts stdout "Serializing msg database: $full"
    set f [open $full w]
    fconfigure $f -encoding utf-8
    puts $f [array get Msgs]
    close $f
    return
}

proc kvomsgcat::Init {} {
    SetFullDesc 0
    mclocale [ConvertLocale en_US.UTF-8]
    return
}

kvomsgcat::Init
