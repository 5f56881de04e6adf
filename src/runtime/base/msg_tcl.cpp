/*
** The message catalogue in an embedded Tcl interpreter: loading the
** built-in catalogue into the "kvomsgcat" package, lookups through a cache
** of 20 records with write-back of changed records, walks over all
** messages in number order, and the catalogue of the mixed-signal plug-in.
*/
#include "msg_tcl.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pool.h"

namespace {
/* A record as handed out: the catalogue record and the Tcl objects whose
** strings its text and attribute point into (held, so the pointers stay
** valid while the record lives). */
struct HeldRecord {
    MessageRecord record;
    Tcl_Obj *text;
    Tcl_Obj *attribute;
    /* What the catalogue holds for the record: an unchanged record needs
    ** no write-back. */
    int32_t stored_flags;
    int32_t stored_group;
    int32_t stored_severity;
};

/* A description text handed out by msgTCLdescription. */
struct KeptText {
    Tcl_Obj *object;
    KeptText *next;
};
} // namespace

static Tcl_Interp *msg_interp;
static bool tcl_started;
static bool catalogue_loaded;
/* msgTCLrequest was called and the catalogue is still to be loaded: the
** first lookup, walk or use of the interpreter loads it (with descriptions
** when pending_full is not 0), so that a run that prints no message never
** starts an interpreter. */
static bool load_pending;
static int pending_full;
static int severity_floor;
static MessageRecord *cache[MSGTCL_CACHE_SLOTS];
static int cache_ring;
static KeptText *kept_texts;
static MsgVisitFunction current_visit;

/* Words of the commands issued here, made once. */
static Tcl_Obj *word_namespace;
static Tcl_Obj *word_eval;
static Tcl_Obj *word_kvo;
static Tcl_Obj *word_mc;
static Tcl_Obj *word_mc_ambrix;
static Tcl_Obj *word_mcupdate;
static Tcl_Obj *word_en;
static Tcl_Obj *word_iterate;
static Tcl_Obj *word_iterate_ambrix;
static Tcl_Obj *word_load_ambrix;
static Tcl_Obj *word_all;

static const char invalid_text[] = "Invalid Message Number\n";

static Tcl_Obj *held_word(const char *text)
{
    Tcl_Obj *word = Tcl_NewStringObj(text, -1);
    Tcl_IncrRefCount(word);
    return word;
}

static void make_words(void)
{
    if (word_namespace)
        return;
    word_namespace = held_word("namespace");
    word_eval = held_word("eval");
    word_kvo = held_word("::kvo");
    word_mc = held_word("::kvomsgcat::mc");
    word_mc_ambrix = held_word("::kvomsgcat::mcAMBRIX");
    word_mcupdate = held_word("::kvomsgcat::mcupdate");
    word_en = held_word("en");
    word_iterate = held_word("::kvomsgcat::iterateMsgs");
    word_iterate_ambrix = held_word("::kvomsgcat::iterateMsgsAMBRIX");
    word_load_ambrix = held_word("::kvomsgcat::mcloadAMBRIX");
    word_all = held_word("all");
}

/* A command of count words as one list object (reference held). */
static Tcl_Obj *command(int count, Tcl_Obj *const words[])
{
    Tcl_Obj *list = Tcl_NewListObj(count, words);
    Tcl_IncrRefCount(list);
    return list;
}

/* Runs "namespace eval ::kvo COMMAND" with the interpreter's result and
** errno kept as they were.  The answer is the command's result (reference
** held, the caller drops it) or none when the command failed.  Drops the
** caller's reference to cmd. */
static Tcl_Obj *query(Tcl_Obj *cmd)
{
    int saved_errno = errno;
    Tcl_Interp *interp = msg_interp;
    Tcl_Preserve(interp);
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    Tcl_ResetResult(interp);
    Tcl_Obj *objv[4] = {word_namespace, word_eval, word_kvo, cmd};
    Tcl_Obj *answer = nullptr;
    if (Tcl_EvalObjv(interp, 4, objv, TCL_EVAL_GLOBAL) == TCL_OK) {
        answer = Tcl_GetObjResult(interp);
        Tcl_IncrRefCount(answer);
    }
    Tcl_RestoreInterpState(interp, state);
    Tcl_Release(interp);
    Tcl_DecrRefCount(cmd);
    errno = saved_errno;
    return answer;
}

static int element_int(Tcl_Obj *element)
{
    int value = 0;
    if (Tcl_GetIntFromObj(nullptr, element, &value) != TCL_OK)
        return 0;
    return value;
}

/* A new record from an entry value {format flags group severity attribute
** number description}; a value of five elements or fewer is the invalid
** record. */
static MessageRecord *record_from_value(Tcl_Obj *value)
{
    HeldRecord *held =
        static_cast<HeldRecord *>(pool_function_table.checked_alloc(sizeof(HeldRecord)));
    int count = 0;
    Tcl_Obj **elements = nullptr;
    if (Tcl_ListObjGetElements(nullptr, value, &count, &elements) != TCL_OK || count <= 5) {
        held->record.number = -1;
        held->record.text = invalid_text;
        held->record.attribute = "";
        return &held->record;
    }
    held->text = elements[0];
    held->attribute = elements[4];
    Tcl_IncrRefCount(held->text);
    Tcl_IncrRefCount(held->attribute);
    held->record.text = Tcl_GetString(held->text);
    held->record.attribute = Tcl_GetString(held->attribute);
    held->record.flags = element_int(elements[1]);
    held->record.group = element_int(elements[2]);
    held->record.severity = element_int(elements[3]);
    held->record.number = element_int(elements[5]);
    held->stored_flags = held->record.flags;
    held->stored_group = held->record.group;
    held->stored_severity = held->record.severity;
    return &held->record;
}

/* The record that cmd answers with, cached; none when the command fails or
** answers no entry. */
static MessageRecord *lookup_by(Tcl_Obj *cmd)
{
    Tcl_Obj *value = query(cmd);
    if (!value)
        return nullptr;
    MessageRecord *record = record_from_value(value);
    Tcl_DecrRefCount(value);
    if (record->number == -1) {
        msgTCLfreeRecord(record);
        return nullptr;
    }
    if (record->severity < severity_floor) {
        record->severity = severity_floor;
        record->flags |= MSG_REC_USER_SET;
    }
    msgTCLcacheInsert(record);
    return record;
}

/* Writes a record back when it differs from what the catalogue holds. */
static void write_back_changed(MessageRecord *record)
{
    HeldRecord *held = reinterpret_cast<HeldRecord *>(record);
    if (record->flags == held->stored_flags && record->group == held->stored_group &&
        record->severity == held->stored_severity)
        return;
    msgTCLwriteBack(record);
    held->stored_flags = record->flags;
    held->stored_group = record->group;
    held->stored_severity = record->severity;
}

static MessageRecord *cached(int number)
{
    for (MessageRecord *record : cache) {
        if (record && record->number == number)
            return record;
    }
    return nullptr;
}

static const char empty_text[] = "";

static const char *description_by(Tcl_Obj *cmd)
{
    Tcl_Obj *value = query(cmd);
    if (!value)
        return nullptr;
    int count = 0;
    Tcl_Obj **elements = nullptr;
    if (Tcl_ListObjGetElements(nullptr, value, &count, &elements) != TCL_OK || count <= 6) {
        Tcl_DecrRefCount(value);
        return empty_text;
    }
    KeptText *kept = static_cast<KeptText *>(pool_function_table.checked_alloc(sizeof(KeptText)));
    kept->object = elements[6];
    Tcl_IncrRefCount(kept->object);
    kept->next = kept_texts;
    kept_texts = kept;
    Tcl_DecrRefCount(value);
    return Tcl_GetString(kept->object);
}

static void walk(Tcl_Obj *cmd, MsgVisitFunction visit)
{
    msgTCLemptyCache();
    MsgVisitFunction outer = current_visit;
    current_visit = visit;
    Tcl_Obj *answer = query(cmd);
    if (answer)
        Tcl_DecrRefCount(answer);
    current_visit = outer;
}

static bool eval_script(const char *script, size_t length)
{
    return Tcl_EvalEx(msg_interp, script, static_cast<int>(length), TCL_EVAL_GLOBAL) == TCL_OK;
}

void msgTCLinitTcl(void)
{
    if (tcl_started)
        return;
    /* In Tcl 8.6 this is what sets up the library's subsystems; without an
    ** argument it leaves any executable name a program registered alone. */
    Tcl_FindExecutable(nullptr);
    tcl_started = true;
}

static Tcl_Interp *interp_made(void)
{
    if (!msg_interp) {
        msgTCLinitTcl();
        msg_interp = Tcl_CreateInterp();
    }
    return msg_interp;
}

static int load_catalogue(int full_descriptions);

/* Loads a requested catalogue; what the caller sees (errno, and the result
** of an interpreter that a program set) stays as it was. */
static void load_if_pending(void)
{
    if (!load_pending)
        return;
    load_pending = false;
    int saved_errno = errno;
    Tcl_Interp *interp = interp_made();
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    load_catalogue(pending_full);
    Tcl_RestoreInterpState(interp, state);
    errno = saved_errno;
}

/* The out-of-memory record until the catalogue is loaded: a change made
** to it then is written into the catalogue when that loads. */
static HeldRecord oom_builtin;
static bool oom_handed_out;

static MessageRecord *builtin_oom(void)
{
    HeldRecord *held = &oom_builtin;
    if (!oom_handed_out) {
        oom_handed_out = true;
        held->record.text = msgTCL_oom_text;
        held->record.attribute = msgTCL_oom_attribute;
        held->record.number = msgTCL_oom_fields[0];
        held->stored_flags = held->record.flags = msgTCL_oom_fields[1];
        held->stored_group = held->record.group = msgTCL_oom_fields[2];
        held->stored_severity = held->record.severity = msgTCL_oom_fields[3];
    }
    if (held->record.severity < severity_floor) {
        held->record.severity = severity_floor;
        held->record.flags |= MSG_REC_USER_SET;
    }
    return &held->record;
}

Tcl_Interp *msgTCLinterp(void)
{
    load_if_pending();
    return interp_made();
}

void msgTCLsetInterp(Tcl_Interp *interp)
{
    msg_interp = interp;
}

int msgTCLloaded(void)
{
    load_if_pending();
    return catalogue_loaded;
}

void msgTCLrequest(int full_descriptions)
{
    severity_floor = 0;
    if (catalogue_loaded)
        return;
    load_pending = true;
    pending_full = full_descriptions;
}

int msgTCLinit(int full_descriptions)
{
    severity_floor = 0;
    return load_catalogue(full_descriptions);
}

static int load_catalogue(int full_descriptions)
{
    load_pending = false;
    Tcl_Interp *interp = interp_made();
    make_words();

    /* Without a Tcl library installation this fails; the catalogue does
    ** not need one. */
    eval_script(msgTCL_startup_script, msgTCL_startup_script_length);
    Tcl_ResetResult(interp);

    if (!eval_script(msgTCL_package_script, msgTCL_package_script_length)) {
        fprintf(stderr, "Failed loading built-in catalog: %s\n", Tcl_GetStringResult(interp));
        return 0;
    }
    Tcl_Obj *full_on[] = {Tcl_NewStringObj("::kvomsgcat::SetFullDesc", -1), Tcl_NewIntObj(1)};
    Tcl_Obj *answer = query(command(2, full_on));
    if (answer)
        Tcl_DecrRefCount(answer);
    Tcl_SetVar2Ex(
        interp, "::kvomsgcat::newMsgs", nullptr,
        Tcl_NewStringObj(msgTCL_catalogue_text, static_cast<int>(msgTCL_catalogue_text_length)),
        TCL_GLOBAL_ONLY);
    Tcl_Obj *set_msgs[] = {Tcl_NewStringObj("::kvomsgcat::setMsgs", -1)};
    Tcl_Obj *load = command(1, set_msgs);
    Tcl_Obj *objv[4] = {word_namespace, word_eval, word_kvo, load};
    int status = Tcl_EvalObjv(interp, 4, objv, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(load);
    if (status != TCL_OK) {
        fprintf(stderr, "Failed loading built-in database: %s\n", Tcl_GetStringResult(interp));
        return 0;
    }
    Tcl_ResetResult(interp);
    if (full_descriptions != 0) {
        Tcl_Obj *full[] = {Tcl_NewStringObj("::kvomsgcat::SetFullDesc", -1),
                           Tcl_NewIntObj(full_descriptions)};
        answer = query(command(2, full));
        if (answer)
            Tcl_DecrRefCount(answer);
    }
    Tcl_CreateObjCommand(interp, "msgTCLentryPoint", msgTCLentryPoint, nullptr, nullptr);
    catalogue_loaded = true;
    msgTCLemptyCache();
    cache_ring = 0;
    if (oom_handed_out)
        write_back_changed(&oom_builtin.record);
    /* The out-of-memory message sits in the cache from the start, so that
    ** reporting it needs no catalogue query. */
    msgTCLlookup(MSGNO_OUT_OF_MEMORY);
    return 1;
}

MessageRecord *msgTCLlookup(int number)
{
    if (load_pending && number == MSGNO_OUT_OF_MEMORY)
        return builtin_oom();
    load_if_pending();
    if (!catalogue_loaded)
        return nullptr;
    if (MessageRecord *hit = cached(number))
        return hit;
    Tcl_Obj *words[] = {word_mc, Tcl_NewIntObj(number)};
    return lookup_by(command(2, words));
}

const char *msgTCLdescription(int number)
{
    load_if_pending();
    if (!catalogue_loaded)
        return nullptr;
    Tcl_Obj *words[] = {word_mc, Tcl_NewIntObj(number)};
    return description_by(command(2, words));
}

void msgTCLfreeDescriptions(void)
{
    while (kept_texts) {
        KeptText *next = kept_texts->next;
        Tcl_DecrRefCount(kept_texts->object);
        pool_function_table.free(kept_texts);
        kept_texts = next;
    }
}

void msgTCLsetSeverityFloor(int severity)
{
    severity_floor = severity;
}

void msgTCLcacheInsert(MessageRecord *record)
{
    cache_ring = (cache_ring + 1) % MSGTCL_CACHE_SLOTS;
    if (MessageRecord *old = cache[cache_ring]) {
        write_back_changed(old);
        msgTCLfreeRecord(old);
    }
    cache[cache_ring] = record;
}

void msgTCLwriteBack(const MessageRecord *record)
{
    load_if_pending();
    if (!catalogue_loaded || record->number == -1)
        return;
    Tcl_Obj *words[] = {word_mcupdate,
                        word_en,
                        Tcl_NewIntObj(record->number),
                        Tcl_NewIntObj(record->flags),
                        Tcl_NewIntObj(record->group),
                        Tcl_NewIntObj(record->severity)};
    Tcl_Obj *answer = query(command(6, words));
    if (answer)
        Tcl_DecrRefCount(answer);
}

void msgTCLfreeRecord(MessageRecord *record)
{
    if (!record)
        return;
    HeldRecord *held = reinterpret_cast<HeldRecord *>(record);
    if (held->text)
        Tcl_DecrRefCount(held->text);
    if (held->attribute)
        Tcl_DecrRefCount(held->attribute);
    pool_function_table.free(held);
}

void msgTCLflushCache(void)
{
    for (MessageRecord *record : cache) {
        if (record)
            write_back_changed(record);
    }
}

void msgTCLemptyCache(void)
{
    for (MessageRecord *&record : cache) {
        if (record) {
            write_back_changed(record);
            msgTCLfreeRecord(record);
            record = nullptr;
        }
    }
}

void msgTCLforEach(MsgVisitFunction visit)
{
    load_if_pending();
    if (!catalogue_loaded)
        return;
    Tcl_Obj *words[] = {word_iterate};
    walk(command(1, words), visit);
    msgTCLlookup(MSGNO_OUT_OF_MEMORY);
}

int msgTCLentryPoint(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "n1 n2");
        return TCL_ERROR;
    }
    MessageRecord *record = record_from_value(objv[1]);
    if (current_visit)
        current_visit(record);
    write_back_changed(record);
    msgTCLfreeRecord(record);
    return TCL_OK;
}

int msgTCLloadAmbrix(void)
{
    load_if_pending();
    if (!catalogue_loaded)
        return 0;
    /* The plug-in's numbers may repeat built-in ones: no built-in record
    ** may answer for them from the cache. */
    msgTCLemptyCache();
    Tcl_Obj *words[] = {word_load_ambrix};
    Tcl_Obj *answer = query(command(1, words));
    if (!answer)
        return 0;
    Tcl_DecrRefCount(answer);
    return 1;
}

MessageRecord *msgTCLlookupAmbrix(const char *tool, int number)
{
    load_if_pending();
    if (!catalogue_loaded || !tool)
        return nullptr;
    if (MessageRecord *hit = cached(number))
        return hit;
    Tcl_Obj *words[] = {word_mc_ambrix, Tcl_NewStringObj(tool, -1), Tcl_NewIntObj(number)};
    return lookup_by(command(3, words));
}

const char *msgTCLdescriptionAmbrix(const char *tool, int number)
{
    load_if_pending();
    if (!catalogue_loaded || !tool)
        return nullptr;
    Tcl_Obj *words[] = {word_mc_ambrix, Tcl_NewStringObj(tool, -1), Tcl_NewIntObj(number)};
    return description_by(command(3, words));
}

void msgTCLforEachAmbrix(MsgVisitFunction visit, const char *tool)
{
    load_if_pending();
    if (!catalogue_loaded)
        return;
    Tcl_Obj *words[] = {word_iterate_ambrix, tool ? Tcl_NewStringObj(tool, -1) : word_all};
    walk(command(2, words), visit);
}
