#include "shell/gtk/dialogs.h"

#include <filesystem>
#include <memory>
#include <string>

namespace spindrel::gtk {

namespace {

std::string text_or(const Json& options, const char* key, std::string fallback) {
  auto it = options.find(key);
  if (it != options.end() && it->is_string()) return it->get<std::string>();
  return fallback;
}

bool flag(const Json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_boolean() && it->get<bool>();
}

// "*.mp3" matching any case: "*.[mM][pP]3".
std::string case_free_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += '[';
      pattern += static_cast<char>(c);
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const Json& options) {
  auto it = options.find("filters");
  if (it == options.end() || !it->is_array()) return;
  for (const Json& f : *it) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_or(f, "name", "").c_str());
    if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array())
      for (const Json& e : *ext) {
        if (!e.is_string()) continue;
        std::string x = e.get<std::string>();
        if (x == "*") gtk_file_filter_add_pattern(filter, "*");
        else gtk_file_filter_add_pattern(filter, case_free_pattern(x).c_str());
      }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// The folder the last file dialog was answered in (main thread only). A
// dialog without a place of its own opens there, else in the music folder or
// the home folder, never on GTK's list of recent files.
std::string& last_folder() {
  static std::string folder;
  return folder;
}

// Where the chosen file (or folder) lies, also when its path was typed.
void remember_folder(GtkFileChooser* chooser) {
  if (gchar* chosen = gtk_file_chooser_get_filename(chooser)) {
    std::filesystem::path parent = std::filesystem::path(chosen).parent_path();
    g_free(chosen);
    if (!parent.empty()) last_folder() = parent.string();
  }
}

void open_in_last_folder(GtkFileChooser* chooser) {
  std::error_code ec;
  for (const char* candidate : {last_folder().c_str(), g_get_user_special_dir(G_USER_DIRECTORY_MUSIC), g_get_home_dir()}) {
    if (candidate && *candidate && std::filesystem::is_directory(candidate, ec)) {
      gtk_file_chooser_set_current_folder(chooser, candidate);
      return;
    }
  }
}

void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool save) {
  open_in_last_folder(chooser);
  if (path.empty()) return;
  std::error_code ec;
  std::filesystem::path p(path);
  if (std::filesystem::is_directory(p, ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.c_str());
  } else if (save) {
    if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec))
      gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
    gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
  } else if (std::filesystem::exists(p, ec)) {
    gtk_file_chooser_set_filename(chooser, p.c_str());
  } else if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
  }
}

struct FileJob {
  bool multiple;
  bool answered = false;
  std::function<void(Json)> done;
  void answer(Json result) {
    if (answered) return;
    answered = true;
    done(std::move(result));
  }
};

Json chosen_paths(GtkFileChooser* chooser, bool multiple) {
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  Json paths = Json::array();
  for (GSList* f = files; f; f = f->next) {
    paths.push_back(static_cast<char*>(f->data));
    g_free(f->data);
  }
  g_slist_free(files);
  if (multiple) return paths;
  if (!paths.empty()) return paths[0];
  return nullptr;
}

// GTK itself goes through the desktop portal only when told to or when
// sandboxed; everywhere else GtkFileChooserNative shows a GtkFileChooserDialog
// it keeps to itself.
bool portal_in_use() {
  const char* use = g_getenv("GTK_USE_PORTAL");
  return (use && use[0] == '1') || g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS) || g_getenv("SNAP");
}

void portal_file_dialog(GtkWindow* parent, const std::string& title, GtkFileChooserAction action, bool save,
                        bool multiple, const Json& options, std::function<void(Json)> done) {
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(title.c_str(), parent, action, save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, options);
  apply_default_path(chooser, text_or(options, "defaultPath", ""), save);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);

  auto* job = new FileJob{multiple, false, std::move(done)};
  g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     std::unique_ptr<FileJob> job(static_cast<FileJob*>(data));
                     if (response == GTK_RESPONSE_ACCEPT) remember_folder(GTK_FILE_CHOOSER(dialog));
                     job->answer(response == GTK_RESPONSE_ACCEPT ? chosen_paths(GTK_FILE_CHOOSER(dialog), job->multiple)
                                                                 : Json(nullptr));
                     // The dialog is still inside its own response here; released
                     // now, it would be used after it is gone.
                     g_idle_add(
                         +[](gpointer native) -> gboolean {
                           g_object_unref(native);
                           return G_SOURCE_REMOVE;
                         },
                         dialog);
                   }),
                   job);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// A file chooser's location entry completes from a list of the folder typed
// so far. When that folder cannot be read (a typo, a folder not yet made),
// GTK drops the list but turns inline completion back on, and the next key
// typed then completes from no list at all (GTK complains on standard
// error). Inline completion stays off while there is no list to complete from.
void keep_inline_completion_to_a_list(GtkEntryCompletion* completion, GParamSpec*, gpointer) {
  if (gtk_entry_completion_get_inline_completion(completion) && !gtk_entry_completion_get_model(completion))
    gtk_entry_completion_set_inline_completion(completion, FALSE);
}

void guard_completion_of(GtkWindow*, GtkWidget* focus, gpointer) {
  if (!focus || !GTK_IS_ENTRY(focus)) return;
  GtkEntryCompletion* completion = gtk_entry_get_completion(GTK_ENTRY(focus));
  static const char* const GUARDED = "spindrel-inline-completion-guarded";
  if (!completion || g_object_get_data(G_OBJECT(completion), GUARDED)) return;
  g_object_set_data(G_OBJECT(completion), GUARDED, GINT_TO_POINTER(1));
  g_signal_connect(completion, "notify::inline-completion", G_CALLBACK(keep_inline_completion_to_a_list), nullptr);
  keep_inline_completion_to_a_list(completion, nullptr, nullptr);
}

struct MessageJob {
  bool three_way = false;
  bool answered = false;
  std::function<void(Json)> done;
  void answer(gint response) {
    if (answered) return;
    answered = true;
    if (!three_way) return done(Json(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES));
    done(Json(response == GTK_RESPONSE_YES ? "Yes" : response == GTK_RESPONSE_NO ? "No" : "Cancel"));
  }
};

}  // namespace

void file_dialog(GtkWindow* parent, const Json& options, bool save, std::function<void(Json)> done) {
  bool directory = !save && flag(options, "directory");
  GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = text_or(options, "title", save ? "Save" : directory ? "Choose a folder" : "Open");
  bool multiple = !save && flag(options, "multiple");
  if (portal_in_use()) return portal_file_dialog(parent, title, action, save, multiple, options, std::move(done));

  // The shell's own dialog, so that keys typed quickly can be kept from
  // widgets that cannot take them.
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                  save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, options);
  apply_default_path(chooser, text_or(options, "defaultPath", ""), save);

  // While the chooser looks a typed path up, it swaps the location entry's
  // widgets; a key arriving meanwhile would be handed to one not yet
  // realized. Such a key has nowhere to go: drop it.
  for (const char* signal : {"key-press-event", "key-release-event"})
    g_signal_connect(dialog, signal, G_CALLBACK(+[](GtkWidget* window, GdkEvent*, gpointer) -> gboolean {
                       GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
                       return focus && !gtk_widget_get_realized(focus);
                     }),
                     nullptr);
  // Every entry that takes the focus: the location entry is made only when
  // the user first types a path.
  g_signal_connect(dialog, "set-focus", G_CALLBACK(guard_completion_of), nullptr);

  auto* job = new FileJob{multiple, false, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                     auto* job = static_cast<FileJob*>(data);
                     if (response == GTK_RESPONSE_ACCEPT) remember_folder(GTK_FILE_CHOOSER(dialog));
                     Json result = response == GTK_RESPONSE_ACCEPT
                                       ? chosen_paths(GTK_FILE_CHOOSER(dialog), job->multiple)
                                       : Json(nullptr);
                     // Answered before it goes: its destroy handler frees the
                     // job. Away with the location entry's focus first, then
                     // with the windows: keys still queued find nothing to go to.
                     gtk_window_set_focus(GTK_WINDOW(dialog), nullptr);
                     job->answer(std::move(result));
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                   }),
                   job);
  // Closed with its parent without an answer: nothing was chosen.
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     std::unique_ptr<FileJob> job(static_cast<FileJob*>(data));
                     job->answer(nullptr);
                   }),
                   job);
  gtk_widget_show(dialog);
}


void message_dialog(GtkWindow* parent, const Json& options, std::function<void(Json)> done) {
  std::string kind = text_or(options, "kind", "info");
  GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING : kind == "error" ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO;
  std::string buttons = text_or(options, "buttons", "ok");
  std::string message = text_or(options, "message", "");
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             type, GTK_BUTTONS_NONE, "%s", message.c_str());
  if (auto title = text_or(options, "title", ""); !title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  GtkDialog* d = GTK_DIALOG(dialog);
  if (buttons == "yesNoCancel") {
    gtk_dialog_add_button(d, text_or(options, "cancelLabel", "_Cancel").c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(d, text_or(options, "noLabel", "_No").c_str(), GTK_RESPONSE_NO);
    gtk_dialog_add_button(d, text_or(options, "okLabel", "_Yes").c_str(), GTK_RESPONSE_YES);
    gtk_dialog_set_default_response(d, GTK_RESPONSE_YES);
  } else if (buttons == "yesNo") {
    gtk_dialog_add_button(d, text_or(options, "cancelLabel", "_No").c_str(), GTK_RESPONSE_NO);
    gtk_dialog_add_button(d, text_or(options, "okLabel", "_Yes").c_str(), GTK_RESPONSE_YES);
    gtk_dialog_set_default_response(d, GTK_RESPONSE_YES);
  } else if (buttons == "okCancel") {
    gtk_dialog_add_button(d, text_or(options, "cancelLabel", "_Cancel").c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(d, text_or(options, "okLabel", "_OK").c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(d, GTK_RESPONSE_OK);
  } else {
    gtk_dialog_add_button(d, text_or(options, "okLabel", "_OK").c_str(), GTK_RESPONSE_OK);
  }

  auto* job = new MessageJob{buttons == "yesNoCancel", false, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                     static_cast<MessageJob*>(data)->answer(response);
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                   }),
                   job);
  // Closed with its parent or by the system without an answer: that is No
  // (Cancel where there is one).
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     std::unique_ptr<MessageJob> job(static_cast<MessageJob*>(data));
                     job->answer(GTK_RESPONSE_DELETE_EVENT);
                   }),
                   job);
  gtk_widget_show(dialog);
}

}  // namespace spindrel::gtk
