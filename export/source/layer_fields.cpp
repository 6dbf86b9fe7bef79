/*
 * Settles, for a run over several shapefiles, what each layer is called and which columns of its
 * table the options mean. LayerNames looks at all layers together, since one name depends on the
 * others; ResolveLayerFields takes one layer at a time and fills its LayerRequest. There a field
 * name goes through lookUp to become an index, and through numeric where the option needs numbers.
 * A failed lookup adds a warning and leaves that option unset, so the other options still resolve.
 */
#include "export/source/layer_fields.h"

#include <algorithm>
#include <string_view>

#include "export/kml/balloon_writer.h"
#include "export/option_checks.h"
#include "layers/types.h"
#include "platform/file_system.h"

namespace exporter {

std::vector<std::string> LayerNames(const std::vector<layers::InputLayer>& found) {
    std::vector<std::string> names;
    for (const layers::InputLayer& layer : found) names.push_back(layer.name);
    const auto repeats = [&names](const std::string& name) {
        return std::count(names.begin(), names.end(), name) > 1;
    };
    // Repeats are marked before any name changes. Were names replaced on the way, the first of two
    // "roads" would become "a/roads" and the second would then look unique and keep its bare name.
    std::vector<bool> repeated;
    for (const std::string& name : names) repeated.push_back(repeats(name));
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (!repeated[i]) continue;
        const std::string& path = found[i].path;
        names[i] = path.substr(0, path.size() - platform::SplitPath(path).extension.size());
    }
    // Marks can be updated in place here because this loop leaves names alone. Only layers already
    // renamed to their paths can still need the input in front.
    for (std::size_t i = 0; i < found.size(); ++i) repeated[i] = repeated[i] && repeats(names[i]);
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (repeated[i]) names[i] = found[i].input + ": " + names[i];
    }
    return names;
}

void ResolveLayerFields(const FieldChoices& choices, const std::string& name,
                        const TableFields& table, LayerRequest& layer,
                        std::vector<std::string>& warnings) {
    const auto leftOut = [&](std::string_view option, const std::string& why) {
        warnings.push_back("'" + name + "': " + why + "; " + std::string(option) +
                           " is left out for this layer");
    };
    // An option that was not given yields none without a warning; an unopened table or a missing
    // field yields none with one.
    const auto lookUp = [&](std::string_view option,
                            const std::optional<std::string>& wanted) -> std::optional<int> {
        if (!wanted) return std::nullopt;
        if (!table.opened) {
            leftOut(option, "no readable .dbf");
            return std::nullopt;
        }
        const auto field = ResolveField(table.fields, *wanted);
        if (!field) leftOut(option, "no field '" + *wanted + "'");
        return field;
    };
    // Warns only about the field's kind, because a failed lookUp has already warned.
    const auto numeric = [&](std::string_view option,
                             const std::optional<std::string>& wanted) -> std::optional<int> {
        const auto field = lookUp(option, wanted);
        if (!field) return std::nullopt;
        const int kind = table.fields[static_cast<std::size_t>(*field)].kind;
        if (kind != FIELD_INTEGER && kind != FIELD_DOUBLE) {
            leftOut(option, "'" + *wanted + "' holds " + std::string(FieldKindName(kind)) +
                                ", not numbers");
            return std::nullopt;
        }
        return field;
    };
    layer.fieldPosition = lookUp("--label", choices.label);
    layer.useLabel = layer.fieldPosition.has_value();
    layer.heightField = numeric("--height", choices.height);
    // Classes and breaks compare numbers; without them a field of another kind, such as text, will
    // do.
    layer.colorField = choices.classesGiven ? numeric("--color-by", choices.colorBy)
                                            : lookUp("--color-by", choices.colorBy);
    layer.time.when = lookUp("--time", choices.time);
    layer.time.begin = lookUp("--time-span", choices.timeFrom);
    layer.time.end = lookUp("--time-span", choices.timeTo);
    layer.folderField = lookUp("--folder-by", choices.folderBy);
    layer.rankField = numeric("--rank", choices.rank);
    if (choices.description) {
        std::string error;
        auto balloon = SplitBalloonTemplate(*choices.description, error);
        // A template that does not split was refused before any layer was looked at.
        if (!balloon) return;
        // The description is kept whole or not at all. The first missing field clears whole, which
        // skips the remaining lookups, so a template lacking three fields gives one warning.
        bool whole = true;
        for (BalloonTemplate::Piece& piece : balloon->pieces) {
            if (piece.name.empty() || !whole) continue;
            const std::optional<std::string> wanted = piece.name;
            const auto field = lookUp("--description", wanted);
            if (!field) whole = false;
            // The -1 of a missing field never reaches the layer, as its template is dropped below.
            piece.field = field.value_or(-1);
        }
        if (whole) layer.description = std::move(balloon);
    }
}

}  // namespace exporter
