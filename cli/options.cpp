/*
 * Turns the argument list into a filled Options or one error message, and holds the usage text.
 * parse_command_line lets Qt split the arguments, then checks them step by step and returns at the
 * first problem, so Options is handed over only after the last check has passed. The order of the
 * steps matters: the format depends on the sampling and the output name, and the checks of
 * --stamps and --resume depend on the format. The band comes near the end and may need the
 * settings file of the working directory.
 */
#include "options.h"

#include "cli/formats.h"
#include "mainwindow/settings.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace tavrix::cli {

namespace {

// Both ends of a band are checked against this, in rows of the display and not of the video's own
// picture.
constexpr int kDisplayHeight = 720;

// Leaves `options` unset, which is how main tells a failed parse from a usable one.
ParsedCommandLine usage_error(const QString& message) {
    ParsedCommandLine parsed;
    parsed.error = message;
    return parsed;
}

// "TOP,HEIGHT" as two whole numbers, the band wholly inside the display.
std::optional<QString> read_band(const QString& value, Options& options) {
    // The band's numbers keep their defaults here; `band_auto` tells the run to look for the band
    // itself.
    if (value == QStringLiteral("auto")) {
        options.band_auto = true;
        return std::nullopt;
    }
    // Nine digits at most keep each number, and the sum of the two (up to 1,999,999,998), within
    // an int. A sign is let through so that "-5,80" is answered with the message about the
    // display's bounds rather than the one about the syntax.
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*([+-]?[0-9]{1,9})\\s*,\\s*([+-]?[0-9]{1,9})\\s*$"));
    const auto match = pattern.match(value);
    if (!match.hasMatch())
        return QStringLiteral("--band takes TOP,HEIGHT, two whole numbers such as 600,80");
    const int top = match.captured(1).toInt();
    const int height = match.captured(2).toInt();
    // 640,80 ends at row 720 and is accepted; 641,80 would end at 721 and is refused.
    if (top < 0 || height < 1 || top + height > kDisplayHeight)
        return QStringLiteral("--band %1,%2 is not inside the 1280 x 720 display: TOP from 0, "
                              "HEIGHT from 1, TOP + HEIGHT at most 720")
            .arg(top)
            .arg(height);
    options.band_top = top;
    options.band_height = height;
    return std::nullopt;
}

// Fails only when the settings file does not exist. What the file holds is not judged here:
// band_in_display turns its values into the band that is used.
std::optional<QString> band_from_settings(Options& options) {
    const QString name = settings_file_name();
    if (!QFile::exists(name))
        return QStringLiteral("no band given: use --band TOP,HEIGHT (rows of the 1280 x 720 "
                              "display, the picture fitted and centred) or --band auto, or run "
                              "in a folder "
                              "whose %1 holds rec_pos")
            .arg(name);
    const SettingsValues values = parse_settings(read_settings_file(name));
    const BandPlace place = band_in_display(values.top, values.height);
    options.band_top = place.top;
    options.band_height = place.height;
    return std::nullopt;
}

} // namespace

std::optional<double> parse_video_time(const QString& text) {
    // The groups nest, so hours can appear only in front of minutes: "1:30" fills the minutes and
    // seconds groups and leaves hours empty. The digit limits bound each field, and anything left
    // over, such as a sign or a unit, makes the match fail.
    static const QRegularExpression pattern(QStringLiteral(
        "^\\s*(?:(?:([0-9]{1,6}):)?([0-9]{1,6}):)?([0-9]{1,9})(?:[.,]([0-9]{1,9}))?\\s*$"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // A group that took no part has length 0 and converts to 0, so one sum serves all three forms.
    // The lengths are kept because the limit of 59 applies only to a field with a larger unit
    // before it: "90:00" is a valid 5400 seconds, "1:90:00" is refused.
    const bool has_hours = match.capturedLength(1) > 0, has_minutes = match.capturedLength(2) > 0;
    const double hours = match.captured(1).toDouble();
    const double minutes = match.captured(2).toDouble();
    const double seconds = match.captured(3).toDouble();
    // Below a larger unit a field counts up to 59: "1:75" is more likely a slip than 2:15.
    if ((has_minutes && seconds >= 60) || (has_hours && minutes >= 60))
        return std::nullopt;
    // The digits are put behind "0." instead of being read as a whole number, so "5" means a half
    // and "05" a twentieth, whether a point or a comma came before them. "00:01:35.5" gives 0 + 60
    // + 35 + 0.5 = 95.5.
    const QString fraction = match.captured(4);
    return hours * 3600 + minutes * 60 + seconds +
           (fraction.isEmpty() ? 0.0 : (QStringLiteral("0.") + fraction).toDouble());
}

// Written by hand, not built from the format and sampling tables or from the option list below, so
// a new name or a changed default has to be entered here as well. The engine name "none" is
// accepted by the parser but not listed.
QString usage_text() {
    return QStringLiteral(
        "Usage: tavrix-extract [options] VIDEO...\n"
        "Reads the subtitles burnt into each video's picture and writes them to a file.\n"
        "\n"
        "  --band TOP,HEIGHT   the band in display coordinates, as rec_pos in 配置.txt (a\n"
        "                      1280 x 720 display, the picture fitted and centred);\n"
        "                      default: rec_pos of ./配置.txt\n"
        "  --band auto         find the band in each video (every-cue only); the band\n"
        "                      found is printed for reuse\n"
        "  --engine local|baidu            default local (the offline engine)\n"
        "  --high-accuracy                 the web service's high-accuracy path\n"
        "  --sampling every-cue|every-3s   every-cue (default): every subtitle with its start\n"
        "                                  and end; every-3s: one frame per three seconds, as\n"
        "                                  the window\n"
        "  --format srt|vtt|json|txt       default srt (every-cue), txt (every-3s); srt, vtt\n"
        "                                  and json need every-cue; txt with every-3s is the\n"
        "                                  window's output format, with every-cue a line per cue\n"
        "  --stamps                        txt only: the window's 记录时间 stamps\n"
        "  -o, --output DIR|FILE           default outText; NAME.srt, .vtt, .json or .txt\n"
        "                                  writes the one video's cues to that file, in\n"
        "                                  the format its name says\n"
        "  -j, --jobs N                    videos processed at once, default 1\n"
        "  -q, --quiet                     print errors only\n"
        "  --resume                        go on where a run that did not finish stopped,\n"
        "                                  from the OUTPUT.part it left (every-cue; srt, vtt\n"
        "                                  or json), and leave videos already written alone\n"
        "  --from TIME, --to TIME          every-cue: look at that part of each video only\n"
        "                                  (TIME as 95, 1:35 or 00:01:35.5); the cues keep\n"
        "                                  the video's times, and one shown across a bound\n"
        "                                  is cut there\n"
        "  -h, --help\n"
        "\n"
        "The web engine's keys: TAVRIX_BAIDU_AK and TAVRIX_BAIDU_SK, else AK from ./配置.txt and\n"
        "SK from the credential store or that file.\n"
        "Exit status: 0 every video done, 1 some failed (the others are done), 2 usage error.\n");
}

ParsedCommandLine parse_command_line(const QStringList& arguments) {
    QCommandLineParser parser;
    // Letters after one dash are read as short options, and the rest of the word as the value of
    // the first one that takes a value: -qj4 means -q -j 4.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    const QCommandLineOption band(QStringLiteral("band"), QString(), QStringLiteral("TOP,HEIGHT"));
    const QCommandLineOption engine(QStringLiteral("engine"), QString(), QStringLiteral("ENGINE"),
                                    QStringLiteral("local"));
    const QCommandLineOption high_accuracy(QStringList{QStringLiteral("high-accuracy")});
    const QCommandLineOption sampling(QStringLiteral("sampling"), QString(),
                                      QStringLiteral("POLICY"), QStringLiteral("every-cue"));
    // Has no default value here, since the default depends on the sampling and on the output's
    // name; it is settled further down with isSet.
    const QCommandLineOption format(QStringLiteral("format"), QString(), QStringLiteral("FORMAT"));
    const QCommandLineOption stamps(QStringList{QStringLiteral("stamps")});
    // The long name stands last because the check for repeated options takes names().last() for
    // its message, and so says --output rather than --o. The same holds for --jobs.
    const QCommandLineOption output({QStringLiteral("o"), QStringLiteral("output")}, QString(),
                                    QStringLiteral("DIR"), QStringLiteral("outText"));
    const QCommandLineOption jobs({QStringLiteral("j"), QStringLiteral("jobs")}, QString(),
                                  QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption quiet(QStringList{QStringLiteral("q"), QStringLiteral("quiet")});
    const QCommandLineOption resume(QStringList{QStringLiteral("resume")});
    const QCommandLineOption from(QStringLiteral("from"), QString(), QStringLiteral("TIME"));
    const QCommandLineOption to(QStringLiteral("to"), QString(), QStringLiteral("TIME"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    parser.addOptions({band, engine, high_accuracy, sampling, format, stamps, output, jobs, quiet,
                       resume, from, to, help});
    // QCommandLineParser skips the first entry as the program's name. The caller has already cut
    // that off, so a name is put back; without it the first real argument would be lost.
    if (!parser.parse(QStringList{QStringLiteral("tavrix-extract")} + arguments))
        return usage_error(parser.errorText());
    // Answered before the values are checked, so --help works beside a bad value or with no video.
    // An unknown option has already failed in parse above.
    if (parser.isSet(help)) {
        ParsedCommandLine parsed;
        parsed.help = true;
        return parsed;
    }
    // An option given twice is most likely a mistake in a script; the last one silently winning
    // would hide it.
    for (const QCommandLineOption* single :
         {&band, &engine, &sampling, &format, &output, &jobs, &from, &to})
        if (parser.values(*single).size() > 1)
            return usage_error(
                QStringLiteral("--%1 is given more than once").arg(single->names().last()));

    Options options;
    const QString engine_name = parser.value(engine);
    if (engine_name == QStringLiteral("local"))
        options.engine = EngineKind::local;
    else if (engine_name == QStringLiteral("baidu"))
        options.engine = EngineKind::baidu;
    else if (engine_name == QStringLiteral("none")) // reads nothing: times decoding alone
        options.engine = EngineKind::none;
    else
        return usage_error(
            QStringLiteral("--engine takes local or baidu, not \"%1\"").arg(engine_name));
    // Refused with the other engines instead of being ignored, so a user does not believe it had
    // an effect.
    options.high_accuracy = parser.isSet(high_accuracy);
    if (options.high_accuracy && options.engine != EngineKind::baidu)
        return usage_error(QStringLiteral("--high-accuracy needs --engine baidu"));

    const QString sampling_name = parser.value(sampling);
    options.every_cue = sampling_name == QStringLiteral("every-cue");
    if (options.every_cue)
        options.sampling = Sampling::every_3s; // not used
    else if (const std::optional<Sampling> chosen = find_sampling(sampling_name))
        options.sampling = *chosen;
    else if (samplings_not_available().contains(sampling_name))
        return usage_error(
            QStringLiteral("--sampling %1 is not available yet; use every-3s").arg(sampling_name));
    else
        return usage_error(QStringLiteral("--sampling takes every-3s or every-cue, not \"%1\"")
                               .arg(sampling_name));

    // -o NAME.srt (.vtt, .json, .txt) names the output file of the one video, written in the
    // format its name says: what a user who types it expects, rather than a folder of that name.
    // A folder already there by that name stays a folder.
    const QString output_name = parser.value(output);
    // The option defaults to outText, so the name is empty only when an empty value was given, as
    // by a script whose variable is not set.
    if (output_name.isEmpty())
        return usage_error(QStringLiteral("--output needs a folder or a file name"));
    const QFileInfo output_info(output_name);
    // The suffix is what follows the last dot, in lower case: "clip.en.SRT" gives srt and names a
    // file. "out.v2" gives v2, which is no format, so it is taken as a folder, as is a name
    // without a dot.
    const QString named_format = output_info.suffix().toLower();
    if (find_format(named_format) && !output_info.isDir())
        options.output_file = output_name;
    else
        options.output_dir = output_name;
    // A format given twice over must agree. The suffix is in lower case but the --format value is
    // compared as typed, in line with find_format, which also tells upper from lower case.
    if (!options.output_file.isEmpty() && parser.isSet(format) &&
        parser.value(format) != named_format)
        return usage_error(QStringLiteral("--output %1 is a %2 file, but --format is %3")
                               .arg(output_name, named_format, parser.value(format)));

    // --format wins, then the suffix of the output file, then the default of the sampling: -o
    // a.vtt alone gives vtt, and --sampling every-3s alone gives txt.
    options.format = parser.isSet(format)             ? parser.value(format)
                     : !options.output_file.isEmpty() ? named_format
                     : options.every_cue              ? QStringLiteral("srt")
                                                      : QStringLiteral("txt");
    // A format without a writer can be made only from cues. The default never ends up here, as
    // with every-3s it is txt, which has a writer; so the message blames --format or --output,
    // whichever the user typed. An unknown name gives a null pointer and falls through to the next
    // check.
    if (const OutputFormat* chosen = find_format(options.format);
        chosen && !chosen->write && !options.every_cue)
        return usage_error((parser.isSet(format) ? QStringLiteral("--format %1").arg(options.format)
                                                 : QStringLiteral("--output %1, a %2 file,")
                                                       .arg(options.output_file, options.format)) +
                           QStringLiteral(" needs the times of --sampling every-cue"));
    // Only a value of --format can fail here: a suffix was looked up before it was used, and both
    // defaults are in the table.
    if (!find_format(options.format)) {
        if (formats_not_available().contains(options.format))
            return usage_error(
                QStringLiteral("--format %1 is not available yet; use txt").arg(options.format));
        return usage_error(
            QStringLiteral("--format takes txt, srt, vtt or json, not \"%1\"").arg(options.format));
    }
    options.stamps = parser.isSet(stamps);
    // Tests the settled format, not the option, so -o a.txt is enough. --stamps on its own is
    // refused, because the default sampling gives srt.
    if (options.stamps && options.format != QStringLiteral("txt"))
        return usage_error(QStringLiteral("--stamps goes with --format txt only"));

    bool ok = false;
    // toInt clears `ok` for text such as "2.5" or "two". The lower limit matters beyond this
    // check: main passes the number to Reporter, which makes that many slots.
    options.jobs = parser.value(jobs).toInt(&ok);
    if (!ok || options.jobs < 1 || options.jobs > 64)
        return usage_error(QStringLiteral("--jobs takes a whole number from 1 to 64, not \"%1\"")
                               .arg(parser.value(jobs)));
    options.quiet = parser.isSet(quiet);
    options.resume = parser.isSet(resume);
    // The format is tested as well as the sampling, since every-cue can also write txt.
    if (options.resume && (!options.every_cue || options.format == QStringLiteral("txt")))
        return usage_error(QStringLiteral("--resume needs the times of --sampling every-cue in "
                                          "srt, vtt or json"));

    // Pairs each option with the field it fills, so both bounds go through the same checks. A
    // bound that is not given keeps its default, 0 or infinity, and the comparison after the loop
    // works on those too.
    for (const auto& [option, bound] :
         {std::pair{&from, &options.from}, std::pair{&to, &options.to}}) {
        if (!parser.isSet(*option))
            continue;
        const QString name = option->names().first();
        if (!options.every_cue)
            return usage_error(QStringLiteral("--%1 goes with --sampling every-cue").arg(name));
        const std::optional<double> seconds = parse_video_time(parser.value(*option));
        if (!seconds)
            return usage_error(QStringLiteral("--%1 takes a time such as 95, 1:35 or 00:01:35.5, "
                                              "not \"%2\"")
                                   .arg(name, parser.value(*option)));
        *bound = *seconds;
    }
    // Equal bounds are refused too, as they leave nothing to look at: --from 95 --to 1:35 is 95
    // and 95. --to 0 fails even without --from, whose default is 0.
    if (options.to <= options.from)
        return usage_error(QStringLiteral("--to must come after --from"));

    options.videos = parser.positionalArguments();
    if (options.videos.isEmpty())
        return usage_error(QStringLiteral("no video given"));
    // Several videos would otherwise all be directed to the same file.
    if (!options.output_file.isEmpty() && options.videos.size() > 1)
        return usage_error(QStringLiteral("--output %1 names one file, for one video; give a "
                                          "folder for %2 videos")
                               .arg(options.output_file)
                               .arg(options.videos.size()));

    // The settings file is looked for only when --band is absent, so a run with --band does not
    // depend on the folder it starts in. Both helpers return the message on failure and nothing on
    // success.
    const std::optional<QString> band_error =
        parser.isSet(band) ? read_band(parser.value(band), options) : band_from_settings(options);
    if (band_error)
        return usage_error(*band_error);
    // Has to follow read_band, which sets `band_auto`.
    if (options.band_auto && !options.every_cue)
        return usage_error(QStringLiteral("--band auto goes with --sampling every-cue"));

    // The one place where `options` is set; all the earlier returns carry help or an error.
    ParsedCommandLine parsed;
    parsed.options = options;
    return parsed;
}

} // namespace tavrix::cli
