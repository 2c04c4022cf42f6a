// The grammar of GLSL and GLSL ES. The actions are those of parser.h. There is no error recovery.
// The lexer's answers depend on the declarations and directives seen so far, so it matters which rules need a look-ahead.

%define api.prefix {glsl_yy}
%define api.pure full
%define api.token.prefix {TOKEN_}
%define api.value.type {brelind::glsl_parser_value}
%define api.location.type {brelind::glsl_location}
%define parse.error verbose
%locations
%param {brelind::glsl_parser& p}
%expect 0

%code requires {
#include "compiler/glsl/parse/parser.h"

// Lets the stacks grow by copying.
#define GLSL_YYSTYPE_IS_TRIVIAL 1
#define GLSL_YYLTYPE_IS_TRIVIAL 1
}

%code {
using namespace brelind;
using op = ast_operator;

// The parse state owns a grown stack, so that an exception cannot leak it.
#define YYMALLOC(size) tree_alloc_size(&p.state, size)
#define YYFREE tree_free

#define YYLLOC_DEFAULT(current, rhs, count) \
  ((current) = glsl_location_span(YYRHSLOC(rhs, (count) ? 1 : 0), YYRHSLOC(rhs, count)))

static int glsl_yylex(glsl_parser_value* value, glsl_location* location, glsl_parser& p) {
  return p.next_token(*value, *location);
}

static void glsl_yyerror(const glsl_location* location, glsl_parser& p, const char* message) {
  glsl_error(*location, p.state, "%s", message);
}
}

// Syntax errors list the expected tokens in this order.
%token ATTRIBUTE CONST_TOK
%token <type> BASIC_TYPE_TOK
%token BREAK BUFFER CONTINUE DO ELSE FOR IF DEMOTE DISCARD RETURN SWITCH CASE DEFAULT
%token CENTROID IN_TOK OUT_TOK INOUT_TOK UNIFORM VARYING SAMPLE NOPERSPECTIVE FLAT SMOOTH
%token IMAGE1DSHADOW IMAGE2DSHADOW IMAGE1DARRAYSHADOW IMAGE2DARRAYSHADOW
%token COHERENT VOLATILE RESTRICT READONLY WRITEONLY SHARED STRUCT VOID_TOK WHILE
%token <name> IDENTIFIER TYPE_IDENTIFIER NEW_IDENTIFIER
%token <real> FLOATCONSTANT FLOAT16CONSTANT DOUBLECONSTANT
%token <integer> INTCONSTANT UINTCONSTANT BOOLCONSTANT INT64CONSTANT UINT64CONSTANT
%token <name> FIELD_SELECTION
%token LEFT_OP RIGHT_OP INC_OP DEC_OP LE_OP GE_OP EQ_OP NE_OP AND_OP OR_OP XOR_OP
%token MUL_ASSIGN DIV_ASSIGN ADD_ASSIGN MOD_ASSIGN LEFT_ASSIGN RIGHT_ASSIGN AND_ASSIGN XOR_ASSIGN OR_ASSIGN SUB_ASSIGN
%token INVARIANT PRECISE LOWP MEDIUMP HIGHP PRECISION VERSION_TOK EXTENSION COLON EOL
%token PRAGMA_DEBUG_ON PRAGMA_DEBUG_OFF PRAGMA_OPTIMIZE_ON PRAGMA_OPTIMIZE_OFF PRAGMA_WARNING_ON PRAGMA_WARNING_OFF
%token PRAGMA_INVARIANT_ALL LAYOUT_TOK DOT_TOK PACKED_TOK UNSIGNED PATCH SUBROUTINE ERROR_TOK ROW_MAJOR THEN
%token '(' ')' '[' ']' ',' '+' '-' '!' '~' '*' '/' '%' '<' '>' '&' '^' '|' '?' ':' '=' ';' '{' '}'

// An `else` belongs to the nearest `if`.
%precedence THEN
%precedence ELSE

%left OR_OP
%left XOR_OP
%left AND_OP
%left '|'
%left '^'
%left '&'
%left EQ_OP NE_OP
%left '<' '>' LE_OP GE_OP
%left LEFT_OP RIGHT_OP
%left '+' '-'
%left '*' '/' '%'

%type <name> any_identifier variable_identifier
%type <oper> unary_operator assignment_operator
%type <expression> literal primary_expression postfix_expression function_call function_call_header
%type <expression> function_call_header_with_parameters function_identifier unary_expression binary_expression
%type <expression> conditional_expression assignment_expression expression initializer initializer_list
%type <function> function_prototype function_declarator function_header function_header_with_parameters
%type <parameter> parameter_declarator parameter_declaration
%type <declarators> init_declarator_list single_declaration struct_declaration member_declaration
%type <declaration> declarator init_declarator
%type <declarations> declarator_list
%type <members> struct_declaration_list member_list
%type <full_type> fully_specified_type
%type <specifier> type_specifier type_specifier_nonarray
%type <structure> struct_specifier
%type <array> array_specifier
%type <subroutines> subroutine_type_list
%type <qualifiers> parameter_qualifier single_parameter_qualifier type_qualifier storage_qualifier precision_qualifier
%type <qualifiers> auxiliary_storage_qualifier interpolation_qualifier memory_qualifier subroutine_qualifier
%type <qualifiers> layout_qualifier layout_qualifier_id_list layout_qualifier_id interface_qualifier
%type <qualifiers> layout_uniform_defaults layout_buffer_defaults layout_in_defaults layout_out_defaults
%type <block> interface_block basic_interface_block instance_name_opt
%type <compound> compound_statement_no_new_scope
%type <statements> statement_list
%type <label> case_label
%type <labels> case_label_list
%type <case_statement> case_statement
%type <cases> case_statement_list switch_body
%type <expression> expression_opt
%type <node> pragma_statement declaration statement simple_statement compound_statement statement_no_new_scope
%type <node> expression_statement selection_statement condition condition_opt iteration_statement for_init_statement
%type <node> jump_statement external_declaration function_definition layout_defaults

%%

// The shader and its directives

translation_unit
  : version_statement extension_statement_list { p.begin_declarations(); }
    external_declaration_list { p.end_translation_unit(); }
  ;

version_statement
  : %empty
  | VERSION_TOK INTCONSTANT EOL { glsl_process_version_directive(p.state, @2, $2, ""); if (p.state.error) YYABORT; }
  | VERSION_TOK INTCONSTANT any_identifier EOL
    { glsl_process_version_directive(p.state, @2, $2, $3); if (p.state.error) YYABORT; }
  ;

extension_statement_list: %empty | extension_statement_list extension_statement ;

extension_statement
  : EXTENSION any_identifier COLON any_identifier EOL
    { if (!glsl_process_extension_directive($2, @2, $4, @4, p.state)) YYABORT; }
  ;

pragma_statement
  : PRAGMA_DEBUG_ON EOL { $$ = nullptr; }
  | PRAGMA_DEBUG_OFF EOL { $$ = nullptr; }
  | PRAGMA_OPTIMIZE_ON EOL { $$ = nullptr; }
  | PRAGMA_OPTIMIZE_OFF EOL { $$ = nullptr; }
  | PRAGMA_INVARIANT_ALL EOL { p.pragma_invariant_all(@1); $$ = nullptr; }
  | PRAGMA_WARNING_ON EOL { $$ = p.make<ast_warnings_toggle>(@1, true); }
  | PRAGMA_WARNING_OFF EOL { $$ = p.make<ast_warnings_toggle>(@1, false); }
  ;

external_declaration_list
  : external_item
  | external_declaration_list external_item
  | external_declaration_list extension_statement { if (!p.check_late_extension(@2)) YYABORT; }
  ;

external_item
  : external_declaration { p.add_external_declaration($1); }
  | pragma_statement { if ($1) p.state.top_level.push_back($1); }
  ;

external_declaration: function_definition | declaration | layout_defaults | ';' { $$ = nullptr; } ;

function_definition
  : function_prototype compound_statement_no_new_scope
    { $$ = p.make<ast_function_definition>(@$, $1, $2); p.lexer.names.pop_scope(); }
  ;

any_identifier: IDENTIFIER | TYPE_IDENTIFIER | NEW_IDENTIFIER ;

variable_identifier: IDENTIFIER | NEW_IDENTIFIER ;

// Expressions

literal
  : INTCONSTANT { $$ = p.integer_literal(@1, op::int_constant, $1); }
  | UINTCONSTANT { $$ = p.integer_literal(@1, op::uint_constant, $1); }
  | INT64CONSTANT { $$ = p.integer_literal(@1, op::int64_constant, $1); }
  | UINT64CONSTANT { $$ = p.integer_literal(@1, op::uint64_constant, $1); }
  | FLOAT16CONSTANT { $$ = p.real_literal(@1, op::float16_constant, $1); }
  | FLOATCONSTANT { $$ = p.real_literal(@1, op::float_constant, $1); }
  | DOUBLECONSTANT { $$ = p.real_literal(@1, op::double_constant, $1); }
  | BOOLCONSTANT { $$ = p.integer_literal(@1, op::bool_constant, $1); }
  ;

primary_expression
  : variable_identifier { $$ = p.named(@1, op::identifier, $1); }
  | literal
  | '(' expression ')' { $$ = $2; }
  ;

postfix_expression
  : primary_expression
  | postfix_expression '[' expression ']' { $$ = p.operation(@$, op::array_index, $1, $3); }
  | function_call
  | postfix_expression DOT_TOK FIELD_SELECTION { $$ = p.named(@$, op::field_selection, $3, $1); }
  | postfix_expression INC_OP { $$ = p.operation(@$, op::post_inc, $1); }
  | postfix_expression DEC_OP { $$ = p.operation(@$, op::post_dec, $1); }
  ;

function_call
  : function_call_header_with_parameters ')'
  | function_call_header ')'
  | function_call_header VOID_TOK ')'
  ;

function_call_header_with_parameters
  : function_call_header assignment_expression { $$ = p.add_member($1, $2); }
  | function_call_header_with_parameters ',' assignment_expression { $$ = p.add_member($1, $3); }
  ;

function_call_header: function_identifier '(' ;

function_identifier
  : type_specifier { $$ = p.constructor(@1, $1); }
  | postfix_expression { $$ = p.call(@1, $1); }
  ;

unary_expression
  : postfix_expression
  | unary_operator unary_expression { $$ = p.operation(@$, $1, $2); }
  ;

unary_operator
  : INC_OP { $$ = op::pre_inc; }
  | DEC_OP { $$ = op::pre_dec; }
  | '+' { $$ = op::plus; }
  | '-' { $$ = op::neg; }
  | '!' { $$ = op::logic_not; }
  | '~' { $$ = op::bit_not; }
  ;

binary_expression
  : unary_expression
  | binary_expression '*' binary_expression { $$ = p.binary(@$, op::mul, $1, $3); }
  | binary_expression '/' binary_expression { $$ = p.binary(@$, op::div, $1, $3); }
  | binary_expression '%' binary_expression { $$ = p.binary(@$, op::mod, $1, $3); }
  | binary_expression '+' binary_expression { $$ = p.binary(@$, op::add, $1, $3); }
  | binary_expression '-' binary_expression { $$ = p.binary(@$, op::sub, $1, $3); }
  | binary_expression LEFT_OP binary_expression { $$ = p.binary(@$, op::lshift, $1, $3); }
  | binary_expression RIGHT_OP binary_expression { $$ = p.binary(@$, op::rshift, $1, $3); }
  | binary_expression '<' binary_expression { $$ = p.binary(@$, op::less, $1, $3); }
  | binary_expression '>' binary_expression { $$ = p.binary(@$, op::greater, $1, $3); }
  | binary_expression LE_OP binary_expression { $$ = p.binary(@$, op::lequal, $1, $3); }
  | binary_expression GE_OP binary_expression { $$ = p.binary(@$, op::gequal, $1, $3); }
  | binary_expression EQ_OP binary_expression { $$ = p.binary(@$, op::equal, $1, $3); }
  | binary_expression NE_OP binary_expression { $$ = p.binary(@$, op::nequal, $1, $3); }
  | binary_expression '&' binary_expression { $$ = p.binary(@$, op::bit_and, $1, $3); }
  | binary_expression '^' binary_expression { $$ = p.binary(@$, op::bit_xor, $1, $3); }
  | binary_expression '|' binary_expression { $$ = p.binary(@$, op::bit_or, $1, $3); }
  | binary_expression AND_OP binary_expression { $$ = p.binary(@$, op::logic_and, $1, $3); }
  | binary_expression XOR_OP binary_expression { $$ = p.binary(@$, op::logic_xor, $1, $3); }
  | binary_expression OR_OP binary_expression { $$ = p.binary(@$, op::logic_or, $1, $3); }
  ;

conditional_expression
  : binary_expression
  | binary_expression '?' expression ':' assignment_expression { $$ = p.operation(@$, op::conditional, $1, $3, $5); }
  ;

assignment_expression
  : conditional_expression
  | unary_expression assignment_operator assignment_expression { $$ = p.operation(@$, $2, $1, $3); }
  ;

assignment_operator
  : '=' { $$ = op::assign; }
  | MUL_ASSIGN { $$ = op::mul_assign; }
  | DIV_ASSIGN { $$ = op::div_assign; }
  | MOD_ASSIGN { $$ = op::mod_assign; }
  | ADD_ASSIGN { $$ = op::add_assign; }
  | SUB_ASSIGN { $$ = op::sub_assign; }
  | LEFT_ASSIGN { $$ = op::lshift_assign; }
  | RIGHT_ASSIGN { $$ = op::rshift_assign; }
  | AND_ASSIGN { $$ = op::and_assign; }
  | XOR_ASSIGN { $$ = op::xor_assign; }
  | OR_ASSIGN { $$ = op::or_assign; }
  ;

expression
  : assignment_expression
  | expression ',' assignment_expression { $$ = p.sequence(@$, $1, $3); }
  ;

initializer
  : assignment_expression
  | '{' initializer_list '}' { $$ = $2; }
  | '{' initializer_list ',' '}' { $$ = $2; }
  ;

initializer_list
  : initializer { $$ = p.add_member(p.make<ast_aggregate_initializer>(@1), $1); }
  | initializer_list ',' initializer { $$ = p.add_member($1, $3); }
  ;

// Declarations

declaration
  : function_prototype ';' { p.lexer.names.pop_scope(); $$ = $1; }
  | init_declarator_list ';' { $$ = $1; }
  | PRECISION precision_qualifier type_specifier ';' { $3->default_precision = $2->precision; $$ = $3; }
  | interface_block { if (!p.finish_block(@1, $1)) YYABORT; $$ = $1; }
  ;

function_prototype: function_declarator ')' ;

function_declarator: function_header | function_header_with_parameters ;

function_header_with_parameters
  : function_header parameter_declaration { $1->parameters.push_back(p.state.node_arena, $2); }
  | function_header_with_parameters ',' parameter_declaration { $1->parameters.push_back(p.state.node_arena, $3); }
  ;

function_header: fully_specified_type variable_identifier '(' { $$ = p.function_header(@2, $1, $2); } ;

parameter_declaration: parameter_qualifier parameter_declarator { $$ = $2; $$->type->qualifier = *$1; } ;

parameter_declarator
  : type_specifier { $$ = p.parameter(@$, $1, nullptr, nullptr); }
  | type_specifier any_identifier { $$ = p.parameter(@$, $1, $2, nullptr); }
  | type_specifier any_identifier array_specifier { $$ = p.parameter(@$, $1, $2, $3); }
  | layout_qualifier type_specifier any_identifier
    { $$ = nullptr; glsl_error(@1, p.state, "is is not allowed on function parameter"); YYABORT; }
  ;

parameter_qualifier
  : %empty { $$ = p.qualifiers(); }
  | single_parameter_qualifier parameter_qualifier { $$ = p.prepend_to_parameter(@1, $1, $2); }
  ;

single_parameter_qualifier
  : CONST_TOK { $$ = p.qualifiers(qualifier::constant); }
  | PRECISE { $$ = p.qualifiers(qualifier::precise); }
  | IN_TOK { $$ = p.qualifiers(qualifier::in); }
  | OUT_TOK { $$ = p.qualifiers(qualifier::out); }
  | INOUT_TOK { $$ = p.qualifiers(qualifier::in | qualifier::out); }
  | precision_qualifier
  | memory_qualifier
  ;

init_declarator_list
  : single_declaration
  | init_declarator_list ',' init_declarator { $$ = p.add_declarator($1, $3); }
  ;

single_declaration
  : fully_specified_type { $$ = p.declarators(@1, $1, {}); }
  | fully_specified_type init_declarator
    { $$ = p.add_declarator(p.declarators(glsl_location_span(@1, $2->location), $1, {}), $2); }
  | INVARIANT variable_identifier { $$ = p.requalification(@$, @2, $2); $$->invariant = true; }
  | PRECISE variable_identifier { $$ = p.requalification(@$, @2, $2); $$->precise = true; }
  ;

init_declarator: declarator | declarator '=' initializer { $$ = $1; $$->initializer = $3; } ;

declarator
  : any_identifier { $$ = p.make<ast_declaration>(@$, $1); }
  | any_identifier array_specifier { $$ = p.make<ast_declaration>(@$, $1, $2); }
  ;

declarator_list
  : declarator { $$ = p.append<ast_declaration>({}, $1); }
  | declarator_list ',' declarator { $$ = p.append($1, $3); }
  ;

// Types

fully_specified_type
  : type_specifier { $$ = p.make<ast_fully_specified_type>(@1, $1); }
  | type_qualifier type_specifier { $$ = p.qualified_type(@$, $1, $2); }
  ;

type_specifier
  : type_specifier_nonarray
  | type_specifier_nonarray array_specifier { $$ = $1; $$->array_specifier = $2; }
  ;

type_specifier_nonarray
  : VOID_TOK { $$ = p.make<ast_type_specifier>(@$, glsl_void_type); }
  | BASIC_TYPE_TOK { $$ = p.make<ast_type_specifier>(@$, $1); }
  | UNSIGNED BASIC_TYPE_TOK { $$ = p.make<ast_type_specifier>(@$, p.unsigned_type(@1, $2)); }
  | struct_specifier { $$ = p.make<ast_type_specifier>(@$, $1); }
  | TYPE_IDENTIFIER { $$ = p.make<ast_type_specifier>(@$, $1); }
  ;

array_specifier
  : '[' ']' { $$ = p.add_dimension(@$, nullptr, nullptr); }
  | '[' conditional_expression ']' { $$ = p.add_dimension(@$, nullptr, $2); }
  | array_specifier '[' ']' { $$ = p.add_dimension(@$, $1, nullptr); }
  | array_specifier '[' conditional_expression ']' { $$ = p.add_dimension(@$, $1, $3); }
  ;

struct_specifier
  : STRUCT any_identifier '{' struct_declaration_list '}' { $$ = p.structure(glsl_location_span(@2, @5), $2, $4); }
  | STRUCT '{' struct_declaration_list '}' { $$ = p.structure(glsl_location_span(@2, @4), nullptr, $3); }
  ;

struct_declaration_list
  : struct_declaration { $$ = p.append<ast_declarator_list>({}, $1); }
  | struct_declaration_list struct_declaration { $$ = p.append($1, $2); }
  ;

struct_declaration: fully_specified_type declarator_list ';' { $$ = p.struct_member(@2, $1, $2); } ;

// Qualifiers. Each kind has rules of its own because some of them can also start a block or a redeclaration.

type_qualifier
  : INVARIANT { $$ = p.qualifiers(qualifier::invariant); }
  | PRECISE { $$ = p.qualifiers(qualifier::precise); }
  | auxiliary_storage_qualifier
  | storage_qualifier
  | interpolation_qualifier
  | layout_qualifier
  | memory_qualifier
  | subroutine_qualifier
  | precision_qualifier
  | INVARIANT type_qualifier { $$ = p.prepend(@1, p.qualifiers(qualifier::invariant), $2); }
  | PRECISE type_qualifier { $$ = p.prepend(@1, p.qualifiers(qualifier::precise), $2); }
  | auxiliary_storage_qualifier type_qualifier { $$ = p.prepend(@1, $1, $2); }
  | storage_qualifier type_qualifier { $$ = p.prepend(@1, $1, $2); }
  | interpolation_qualifier type_qualifier { $$ = p.prepend(@1, $1, $2); }
  | layout_qualifier type_qualifier { $$ = p.prepend(@1, $1, $2); }
  | memory_qualifier type_qualifier { $$ = p.prepend(@1, $1, $2); }
  | subroutine_qualifier type_qualifier { $$ = p.prepend(@1, $1, $2); }
  | precision_qualifier type_qualifier { $$ = p.prepend(@1, $1, $2); }
  ;

auxiliary_storage_qualifier
  : CENTROID { $$ = p.qualifiers(qualifier::centroid); }
  | SAMPLE { $$ = p.qualifiers(qualifier::sample); }
  | PATCH { $$ = p.qualifiers(qualifier::patch); }
  ;

interpolation_qualifier
  : SMOOTH { $$ = p.qualifiers(qualifier::smooth); }
  | FLAT { $$ = p.qualifiers(qualifier::flat); }
  | NOPERSPECTIVE { $$ = p.qualifiers(qualifier::noperspective); }
  ;

memory_qualifier
  : COHERENT { $$ = p.qualifiers(qualifier::coherent); }
  | VOLATILE { $$ = p.qualifiers(qualifier::volatile_); }
  | RESTRICT { $$ = p.qualifiers(qualifier::restrict_); }
  | READONLY { $$ = p.qualifiers(qualifier::read_only); }
  | WRITEONLY { $$ = p.qualifiers(qualifier::write_only); }
  ;

storage_qualifier
  : CONST_TOK { $$ = p.qualifiers(qualifier::constant); }
  | ATTRIBUTE { $$ = p.qualifiers(qualifier::attribute); }
  | VARYING { $$ = p.qualifiers(qualifier::varying); }
  | IN_TOK { $$ = p.qualifiers(qualifier::in); }
  | UNIFORM { $$ = p.qualifiers(qualifier::uniform); }
  | BUFFER { $$ = p.qualifiers(qualifier::buffer); }
  | SHARED { $$ = p.qualifiers(qualifier::shared_storage); }
  | OUT_TOK { $$ = p.output_qualifier(); }
  | INOUT_TOK { $$ = p.inout_qualifier(@1); }
  ;

precision_qualifier
  : HIGHP { $$ = p.precision_qualifier(@1, GLSL_PRECISION_HIGH); }
  | MEDIUMP { $$ = p.precision_qualifier(@1, GLSL_PRECISION_MEDIUM); }
  | LOWP { $$ = p.precision_qualifier(@1, GLSL_PRECISION_LOW); }
  ;

subroutine_qualifier
  : SUBROUTINE { $$ = p.qualifiers(qualifier::subroutine); }
  | SUBROUTINE '(' subroutine_type_list ')' { $$ = p.qualifiers(qualifier::subroutine); $$->subroutine_list = $3; }
  ;

subroutine_type_list
  : any_identifier
    { $$ = p.make<ast_subroutine_list>(@1); $$->declarations.push_back(p.state.node_arena, p.make<ast_declaration>(@1, $1)); }
  | subroutine_type_list ',' any_identifier
    { $1->declarations.push_back(p.state.node_arena, p.make<ast_declaration>(@3, $3)); }
  ;

layout_qualifier: LAYOUT_TOK '(' layout_qualifier_id_list ')' { $$ = $3; } ;

layout_qualifier_id_list
  : layout_qualifier_id
  | layout_qualifier_id_list ',' layout_qualifier_id
    { if (!qualifier_merge(*$1, @3, p.state, *$3, qualifier_merge_kind::single_layout)) YYABORT; }
  ;

layout_qualifier_id
  : any_identifier { if (!($$ = p.layout_identifier(@1, $1))) YYABORT; }
  | any_identifier '=' conditional_expression { if (!($$ = p.layout_identifier(@1, $1, @3, $3))) YYABORT; }
  | ROW_MAJOR { $$ = p.qualifiers(qualifier::row_major); }
  | PACKED_TOK { $$ = p.qualifiers(qualifier::packed); }
  | SHARED { $$ = p.qualifiers(qualifier::shared); }
  ;

// Interface blocks and default layouts

interface_block
  : basic_interface_block
  | layout_qualifier interface_block { if (!p.qualify_block(@1, $1, $2)) YYABORT; $$ = $2; }
  | memory_qualifier interface_block { if (!p.qualify_block(@1, $1, $2)) YYABORT; $$ = $2; }
  ;

basic_interface_block
  : interface_qualifier NEW_IDENTIFIER '{' member_list '}' instance_name_opt ';' { p.define_block(@1, $6, $1, $2, $4); $$ = $6; }
  ;

interface_qualifier
  : IN_TOK { $$ = p.qualifiers(qualifier::in); }
  | OUT_TOK { $$ = p.qualifiers(qualifier::out); }
  | UNIFORM { $$ = p.qualifiers(qualifier::uniform); }
  | BUFFER { $$ = p.qualifiers(qualifier::buffer); }
  | auxiliary_storage_qualifier interface_qualifier { $$ = p.patch_interface(@1, $1, $2); }
  ;

instance_name_opt
  : %empty { $$ = p.block_instance(@$, nullptr, nullptr); }
  | NEW_IDENTIFIER { $$ = p.block_instance(@$, $1, nullptr); }
  | NEW_IDENTIFIER array_specifier { $$ = p.block_instance(@$, $1, $2); }
  ;

member_list
  : member_declaration { $$ = p.append<ast_declarator_list>({}, $1); }
  | member_list member_declaration { $$ = p.append($1, $2); }
  ;

member_declaration: fully_specified_type declarator_list ';' { $$ = p.block_member(@2, $1, $2); } ;

layout_uniform_defaults
  : layout_qualifier layout_uniform_defaults { if (!p.merge_layouts(@1, $1, $2)) YYABORT; }
  | layout_qualifier UNIFORM ';'
  ;

layout_buffer_defaults
  : layout_qualifier layout_buffer_defaults { if (!p.merge_layouts(@1, $1, $2)) YYABORT; }
  | layout_qualifier BUFFER ';'
  ;

layout_in_defaults
  : layout_qualifier layout_in_defaults { if (!p.merge_layouts(@1, $1, $2)) YYABORT; }
  | layout_qualifier IN_TOK ';'
  ;

layout_out_defaults
  : layout_qualifier layout_out_defaults { if (!p.merge_layouts(@1, $1, $2)) YYABORT; }
  | layout_qualifier OUT_TOK ';'
  ;

layout_defaults
  : layout_uniform_defaults { if (!p.set_block_defaults(@1, p.state.default_uniform_qualifier, $1)) YYABORT; $$ = nullptr; }
  | layout_buffer_defaults { if (!p.set_block_defaults(@1, p.state.default_buffer_qualifier, $1)) YYABORT; $$ = nullptr; }
  | layout_in_defaults
    {
      $$ = nullptr;
      if (!check_input_layout_qualifier(*$1, @1, p.state) || !merge_input_layout_defaults(*$1, @1, p.state, $$)) YYABORT;
    }
  | layout_out_defaults
    {
      $$ = nullptr;
      if (!check_output_layout_qualifier(*$1, @1, p.state) || !merge_output_layout_defaults(*$1, @1, p.state, $$)) YYABORT;
      record_xfb_buffer_default(p.state.out_qualifier, @1, p.state);
    }
  ;

// Statements

statement: compound_statement | simple_statement ;

statement_no_new_scope: compound_statement_no_new_scope { $$ = $1; } | simple_statement ;

simple_statement
  : declaration
  | expression_statement
  | selection_statement
  | SWITCH '(' expression ')' switch_body { $$ = p.make<ast_switch_statement>(@$, $3, $5); }
  | iteration_statement { p.lexer.names.pop_scope(); }
  | jump_statement
  | DEMOTE ';' { $$ = p.make<ast_demote_statement>(@1); }
  ;

new_scope: %empty { p.lexer.names.push_scope(); } ;

compound_statement
  : '{' '}' { $$ = p.make<ast_compound_statement>(@$, true, ast_list<ast_node>()); }
  | '{' new_scope statement_list '}' { $$ = p.make<ast_compound_statement>(@$, true, $3); p.lexer.names.pop_scope(); }
  ;

compound_statement_no_new_scope
  : '{' '}' { $$ = p.make<ast_compound_statement>(@$, false, ast_list<ast_node>()); }
  | '{' statement_list '}' { $$ = p.make<ast_compound_statement>(@$, false, $2); }
  ;

statement_list
  : statement { $$ = p.append<ast_node>({}, $1); }
  | statement_list statement { $$ = p.append($1, $2); }
  | statement_list extension_statement { if (!p.check_late_extension(@1)) YYABORT; }
  ;

expression_opt: %empty { $$ = nullptr; } | expression ;

expression_statement
  : ';' { $$ = p.make<ast_expression_statement>(@1, nullptr); }
  | expression ';' { $$ = p.make<ast_expression_statement>(@1, $1); }
  ;

selection_statement
  : IF '(' expression ')' statement %prec THEN { $$ = p.make<ast_selection_statement>(@$, $3, $5, nullptr); }
  | IF '(' expression ')' statement ELSE statement { $$ = p.make<ast_selection_statement>(@$, $3, $5, $7); }
  ;

switch_body
  : '{' '}' { $$ = {}; }
  | '{' new_scope case_statement_list '}' { $$ = $3; p.lexer.names.pop_scope(); }
  ;

case_label
  : CASE expression ':' { $$ = p.make<ast_case_label>(@2, $2); }
  | DEFAULT ':' { $$ = p.make<ast_case_label>(@2, nullptr); }
  ;

case_label_list
  : case_label { $$ = p.append<ast_case_label>({}, $1); }
  | case_label_list case_label { $$ = p.append($1, $2); }
  ;

case_statement
  : case_label_list statement { $$ = p.make<ast_case_statement>(@2, $1); $$->statements.push_back(p.state.node_arena, $2); }
  | case_statement statement { $1->statements.push_back(p.state.node_arena, $2); }
  ;

case_statement_list
  : case_statement { $$ = p.append<ast_case_statement>({}, $1); }
  | case_statement_list case_statement { $$ = p.append($1, $2); }
  ;

// simple_statement closes the scope that a loop opens.
iteration_statement
  : WHILE new_scope '(' condition ')' statement_no_new_scope
    { $$ = p.make<ast_iteration_statement>(glsl_location_span(@1, @5), ast_iteration_mode::while_loop, nullptr, $4, nullptr, $6); }
  | DO new_scope statement_no_new_scope WHILE '(' expression ')' ';'
    { $$ = p.make<ast_iteration_statement>(glsl_location_span(@1, @7), ast_iteration_mode::do_while, nullptr, $6, nullptr, $3); }
  | FOR new_scope '(' for_init_statement condition_opt ';' expression_opt ')' statement_no_new_scope
    { $$ = p.make<ast_iteration_statement>(@$, ast_iteration_mode::for_loop, $4, $5, $7, $9); }
  ;

for_init_statement: expression_statement | declaration ;

condition_opt: %empty { $$ = nullptr; } | condition ;

condition
  : expression { $$ = $1; }
  | fully_specified_type any_identifier '=' initializer
    { $$ = p.add_declarator(p.declarators(@1, $1, {}), p.make<ast_declaration>(glsl_location_span(@2, @4), $2, nullptr, $4)); }
  ;

jump_statement
  : CONTINUE ';' { $$ = p.make<ast_jump_statement>(@1, ast_jump_mode::continue_); }
  | BREAK ';' { $$ = p.make<ast_jump_statement>(@1, ast_jump_mode::break_); }
  | RETURN ';' { $$ = p.make<ast_jump_statement>(@1, ast_jump_mode::return_); }
  | RETURN expression ';' { $$ = p.make<ast_jump_statement>(glsl_location_span(@1, @2), ast_jump_mode::return_, $2); }
  | DISCARD ';' { $$ = p.make<ast_jump_statement>(@1, ast_jump_mode::discard); }
  ;
